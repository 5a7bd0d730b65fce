#pragma once
// Texts and names of the print and design commands.
namespace wqprint {

inline constexpr const char* kTemplateFile = "工资表.fr3";
inline constexpr const char* kDataSetName = "frxDBDataset1";
inline constexpr const char* kCategory = "vType";
inline constexpr const char* kVarCustomer = "Customer";
inline constexpr const char* kVarTitle = "TITLE";
inline constexpr const char* kVarUser = "username";
inline constexpr const char* kTitleValue = "'工资表'";

inline constexpr const char* kCreateTemplate = "报表模板 %1 不存在, 是否生成默认的工资表模板?";
inline constexpr const char* kHint = "提示";

// The default template's own texts.
inline constexpr const char* kCaptionBh = "编号";
inline constexpr const char* kCaptionName = "姓名";
inline constexpr const char* kTotal = "合计";
inline constexpr const char* kPersons = "[COUNT(MasterData1)]人";
inline constexpr const char* kMadeBy = "制表人: [username]";
inline constexpr const char* kPageNumber = "第[Page#]页 共[TotalPages#]页";
inline constexpr const char* kAmountFormat = "#,##0.00";

} // namespace wqprint
