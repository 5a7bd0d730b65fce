#pragma once
// User-visible texts of the workspace window and its find dialog, shared by
// the window and its tests. UTF-8; convert with pay::T.
#include "Texts.h"
#include "frame/ServerContract.h"

namespace wqtext {
inline constexpr const char* kCaption = "编辑工资";

// Department tree
inline constexpr const char* kDeptHeader = "部门列表";
inline constexpr const char* kDesignReveal = "<";
inline constexpr const char* kRootNode = "所有部门";
inline constexpr const char* kDeptCommand = "select * from deptusers where restype='部门' order by id";

// Messages and their captions
inline constexpr const char* kHint = "提示";
inline constexpr const char* kWarning = "警告";
inline constexpr const char* kSaveFirst = "请先保存数据!";
// The commands that work on the column under the cursor refuse a read-only one.
inline constexpr const char* kReadOnlyColumn = "  该列为只读状态  ";
inline constexpr const char* kNoScope = "你没有编辑该部门工资数据管理的权限";
inline constexpr const char* kNoFullAccess = "你没有工资数据管理的操作权限";
inline constexpr const char* kNotFound = "数据没找到!";
inline constexpr const char* kDeleteAsk = "是否确定删除该记录";
inline constexpr const char* kDeleteCaption = "删除提示";
using pay::kNoServer;
// A department command, or a row appended, with no department to work on.
inline constexpr const char* kNoDept = "请先在部门列表中选择一个部门";

// Tools bar: action captions, and the buttons worded differently
inline constexpr const char* kActInsert = "增加[F2]";
inline constexpr const char* kBtnInsert = "生成[F2]";
inline constexpr const char* kActFind = "查找[F3]";
inline constexpr const char* kActDelete = "删除[F4]";
inline constexpr const char* kActSave = "保存[F5]";
inline constexpr const char* kActUndo = "撤消[F6]";
inline constexpr const char* kActPrint = "打印[F7]";
inline constexpr const char* kActExport = "导出[F8]";
inline constexpr const char* kActGethering = "导入";
inline constexpr const char* kBtnGathering = "导入[F9]";
inline constexpr const char* kActSettle = "计算";
inline constexpr const char* kBtnSettle = " 设置[10]";
inline constexpr const char* kActClose = "关闭";

// Options bar
inline constexpr const char* kYear = "年度";
inline constexpr const char* kMonth = "月份";
inline constexpr const char* kColumnSet = "数据列选择";
inline constexpr const char* kColumnSetEntries[] = {"显示全部", "仅显示应发项", "仅显示扣除项", "仅显示奖勤项", "仅显示辅助项"};
inline constexpr const char* kPayrollMenu = "工资数据操作";
inline constexpr const char* kAddRows = "加入新的工资数据";
inline constexpr const char* kAddRowsHint = "生成本月数据";
inline constexpr const char* kRenumber = "编号整理";
inline constexpr const char* kIncomeTax = "计算所得税";
inline constexpr const char* kColumnReplace = "列数据替换";
inline constexpr const char* kPieceRate = "导入计件工资";
inline constexpr const char* kRecomputeFormulas = "重新计算公式列";
inline constexpr const char* kFileReplace = "从外部文件导入字段数据";
inline constexpr const char* kHistory = "修改记录";
inline constexpr const char* kEnterDown = "回车键方向↓";
inline constexpr const char* kEnterRight = "回车键方向→";
inline constexpr const char* kZeroSwitch = "零显示开关";
inline constexpr const char* kProgress = "正在运算";

// Column classes of the structure rows
using contract::kClassAuxiliary;
using contract::kClassDeduction;
using contract::kClassPayment;
using contract::kClassReward;

// Fixed grid columns
inline constexpr const char* kTitleBH = "编号";
inline constexpr const char* kTitleName = "姓名";
inline constexpr const char* kFooterTotal = "合计";

// Find dialog
inline constexpr const char* kFindCaption = "查找...";
inline constexpr const char* kFindLabel = "姓名";
// Change history dialog
inline constexpr const char* kHistoryCaption = "修改记录";
inline constexpr const char* kHistoryWholeMonth = "显示本部门本月的全部修改记录";
inline constexpr const char* kHistoryOfRow = "%1 的修改记录（最新的在前）";
inline constexpr const char* kHistoryOfMonth = "%1 %2年%3月的修改记录（最新的在前）";
inline constexpr const char* kHistoryTime = "修改时间";
inline constexpr const char* kHistoryUser = "修改人";
inline constexpr const char* kHistoryField = "项目";
inline constexpr const char* kHistoryOld = "原值";
inline constexpr const char* kHistoryNew = "新值";
inline constexpr const char* kHistorySource = "来源";
inline constexpr const char* kHistoryClose = "关闭";
inline constexpr const char* kHistoryInserted = "新增本行";
inline constexpr const char* kHistoryDeleted = "删除本行";
inline constexpr const char* kHistoryDate = "工资日期";
inline constexpr const char* kHistoryDept = "部门编号";
inline constexpr const char* kHistoryStaff = "职员编号";
inline constexpr const char* kHistoryCopy = "复制上月数据";

// The buttons of every dialog of the window.
inline constexpr const char* kOk = "确定";
inline constexpr const char* kCancel = "取消";
// A command writing many rows refuses them all when one amount cannot be stored:
// %1 the employee number, %2 the name, %3 the column, %4 the amount.
inline constexpr const char* kRowAmountOutOfRange =
    "职员编号 %1（%2）的“%3”金额 %4 超出可保存的范围（绝对值须小于 10000000000000），本次操作未作任何修改";
} // namespace wqtext
