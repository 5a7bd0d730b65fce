#pragma once
// User-visible texts of the workspace window, shared by the window and its tests.
namespace wqtext {
inline constexpr const char* kCaption = "编辑工资";
}
