#pragma once
// User-visible texts of the export, import and replace-from-file dialogs and
// their commands, shared with the tests. UTF-8; convert with QString::fromUtf8.
#include "wqEditTexts.h"

namespace exchangetext {
using wqtext::kCancel;
using wqtext::kHint;
using wqtext::kOk;
using wqtext::kReadOnlyColumn;
using wqtext::kWarning;
using wqtext::kRowAmountOutOfRange;

// The dialogs' first file names (Windows paths; here in the home folder).
inline constexpr const char* kExportDefault = "A:\\BMWQ.DBF";
inline constexpr const char* kExportDbfDefault = "d:\\bmwq.dbf";
inline constexpr const char* kExportXlsDefault = "d:\\bmwq.xls";
inline constexpr const char* kOpenDefault = "a:\\bmwq.dbf";
// Open dialogs: all files, DBF tables, workbooks.
inline constexpr const char* kOpenFilter = "所有文件 (*);;DBF文件 (*.dbf);;EXCEL电子表格 (*.xls)";

// Export (backup)
inline constexpr const char* kExportCaption = "工资数据导出";
inline constexpr const char* kExportTo = "导出到:";
inline constexpr const char* kExportType = "导出类型:";
inline constexpr const char* kTypeDbf = "FoxPro表格式(*.DBF)";
inline constexpr const char* kTypeXls = "MicroSoft Excel格式(*.XLS)";
inline constexpr const char* kSaveDialog = "保存数据";
inline constexpr const char* kExportDone = "数据导出结束";
inline constexpr const char* kTemplateDat = "backup.dat";
inline constexpr const char* kTemplateDax = "backup.dax";

// Import (loadWq)
inline constexpr const char* kImportCaption = "工资数据导入";
inline constexpr const char* kImportFile = "导入文件:";
inline constexpr const char* kDeleteFirst = "同时删除原部门数据";
inline constexpr const char* kDeleteAsk = "本次操作将删除本月本部门工资数据,是否继续?";
inline constexpr const char* kImportCancelled = "数据导入操作取消";
inline constexpr const char* kImportDone = "数据导入结束";
// %1 the row of the external table (from 1), %2 the column, %3 the amount
inline constexpr const char* kImportAmountOutOfRange =
    "导入文件第 %1 行“%2”的金额 %3 超出可保存的范围（绝对值须小于 10000000000000），本次导入未作任何修改";
inline constexpr const char* kError = "错误";
inline constexpr const char* kOpenImportDialog = "导入数据";

// Replace from a file (Oreplace)
inline constexpr const char* kReplaceCaption = "从外部数据表替换数据...";
inline constexpr const char* kTargetLabel = "将要被替换的字段:";
inline constexpr const char* kSourceFileLabel = "数据源文件名:";
inline constexpr const char* kSourceLinkLabel = "数据源连接字段:";
inline constexpr const char* kSourceFieldLabel = "数据源字段:";
inline constexpr const char* kTargetLinkLabel = "目标连接字段:";
inline constexpr const char* kNotFoundLabel = "不能查找到的记录:";
inline constexpr const char* kReplaceButton = "替换";
inline constexpr const char* kQuitButton = "退出";
inline constexpr const char* kOpenSourceDialog = "打开数据源";
inline constexpr const char* kDefaultLink = "staid";
inline constexpr const char* kTargetLinks[] = {"staid", "Name"};
inline constexpr const char* kOpenError = "打开外部数据表错误";
} // namespace exchangetext
