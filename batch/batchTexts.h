#pragma once
// User-visible texts of the server batch commands and the select-month dialog,
// shared by the commands and their tests. UTF-8; convert with QString::fromUtf8.
#include "wqEditTexts.h"

namespace batchtext {
// The window's own texts, where the commands show the same ones.
using wqtext::kCancel;
using wqtext::kHint;
using wqtext::kOk;
using wqtext::kReadOnlyColumn;
using wqtext::kSaveFirst;
using wqtext::kWarning;

inline constexpr const char* kAskCaption = "操作提示";

// Confirmations
inline constexpr const char* kAddRowsAsk = "本次操作将从本部门的职员资料中加入新的工资数据,是否继续?";
inline constexpr const char* kCopyAsk = "本次操作将删除本月本部门工资数据,是否继续?";
inline constexpr const char* kRecomputeAsk = "本次操作将按工资结构中的计算公式重新计算本部门本月工资数据的公式列,是否继续?";
inline constexpr const char* kNoRecomputeResult = "重新计算公式列: 应用服务器没有返回计算结果";
inline constexpr const char* kRenumberAsk = "本次操作将重新排列职员的工资表编号,是否继续?";
// Around the column title.
inline constexpr const char* kTaxAskBefore = "是否确定计算个人所得税填入〖";
inline constexpr const char* kPieceRateAskBefore = "是否确定计算上月计件工资填入〖";
inline constexpr const char* kColumnAskAfter = "〗列中？";

// The report of the add-rows command, around the count.
inline constexpr const char* kAddedBefore = "本次在本部门增加了";
inline constexpr const char* kAddedAfter = "个职员的工资数据!";
inline constexpr const char* kNoAddResult = "加入新的工资数据: 应用服务器没有返回增加的职员人数";

// Select-month dialog
inline constexpr const char* kSelectMonthCaption = "选择月份...";
inline constexpr const char* kYearLabel = "年";
inline constexpr const char* kMonthLabel = "月";
} // namespace batchtext
