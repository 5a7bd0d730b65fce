#pragma once
// Every message with which the save (Resolver.cpp) refuses a change. Each goes
// to the client's reconcile event after the row's name: "%1" is 编号“…”（姓名“…”）
// or 列号“…”（列名“…”）. UTF-8; QString::fromUtf8(…).arg(…).

namespace payserver::refusal {

// Another user saved or deleted the row since it was loaded (row_version differs).
inline constexpr const char* kChangedByOther = "该记录已被其他用户修改或删除";
inline constexpr const char* kRowChangedByOther = "%1：%2";

// Values the table cannot hold.
inline constexpr const char* kAmountOutOfRange = "%1：“%2”的金额 %3 超出可保存的范围（绝对值须小于 10000000000000）";
inline constexpr const char* kControlCharacters = "%1：“%2”的内容含有不可见的控制字符（如 NUL），不能保存";
inline constexpr const char* kTooLong = "%1：“%2”的内容“%3”超过 %4 个字符";
inline constexpr const char* kInvalidValue = "%1：“%2”的值“%3”无效";
inline constexpr const char* kNoRowKey = "%1：修改记录缺少行标识，无法保存";

// Structure rows.
inline constexpr const char* kColumnNumber = "%1：列号必须是 F01 到 F30 之一";
inline constexpr const char* kColumnClass = "%1：列类别“%2”不是%3之一";
inline constexpr const char* kNegative = "%1：%2 不能为负数";
inline constexpr const char* kWidth = "列宽";
inline constexpr const char* kDecimals = "小数位";
inline constexpr const char* kColumnTaken = "%1：列号 %2 已被其他结构行使用";

// Salary rows.
inline constexpr const char* kNoDate = "%1：缺少工资日期";
inline constexpr const char* kNoDept = "%1：缺少部门编号";

} // namespace payserver::refusal
