#pragma once
// What the plug-ins and the application server agree on: the providers the
// row sets name and the values of the structure table's column class. Shared
// by both plug-ins and the server, so each text has this one home. UTF-8.

namespace contract {

// Providers.
inline constexpr const char* kProviderSql = "SQLProvider";      // stored-procedure calls
inline constexpr const char* kProviderDepartments = "pv1";      // deptusers
inline constexpr const char* kProviderSalary = "PvWq";          // wq
inline constexpr const char* kProviderStructure = "PvWqStru";   // wqstru

// The four column classes of a structure row, in the editor's pick-list order.
inline constexpr const char* kClassPayment = "发放项";
inline constexpr const char* kClassDeduction = "扣除项";
inline constexpr const char* kClassReward = "奖励项";
inline constexpr const char* kClassAuxiliary = "辅助项";
inline constexpr const char* kColumnClasses[] = {kClassPayment, kClassDeduction, kClassReward, kClassAuxiliary};

} // namespace contract
