#pragma once
// Every text the column-structure editor shows or sends, shared with its tests.
#include "Texts.h"
#include "frame/ServerContract.h"

namespace wqset1 {

// The row set and what it asks the server for. The trailing blank is part of
// the command text the server recognizes; there is no ordering on purpose, so
// rows come in the server's order.
inline constexpr const char* kProvider = contract::kProviderStructure;
inline constexpr const char* kCommandText = "select * from wqstru ";

// Buttons.
inline constexpr const char* kSaveCaption = "保存修改";
inline constexpr const char* kExitCaption = "退出";

// Message boxes.
inline constexpr const char* kAskSave = "是否保存已修改或增加的数据?";
inline constexpr const char* kAskSaveCaption = "提示";
inline constexpr const char* kReconcileCaption = "出错";

// Column titles, in grid order.
inline constexpr const char* kTitleFname = "列号";
inline constexpr const char* kTitleCname = "列名";
inline constexpr const char* kTitleClass = "列类别";
inline constexpr const char* kTitleExemption = "免税项";
inline constexpr const char* kTitleReadonly = "只读项";
inline constexpr const char* kTitleLength = "列宽";
inline constexpr const char* kTitleDigite = "小数位";
inline constexpr const char* kTitleExpressions = "计算公式";

// The four column classes, in pick-list order.
using contract::kColumnClasses;

} // namespace wqset1
