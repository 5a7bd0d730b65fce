// The refusal texts the procedures share with the save.
#include "ProcedureSupport.h"

namespace payserver {

using pay::roundCents;

// A salary row as the refusals name it, the same words as the save's.
QString rowLabel(const QString& bh, const QString& name)
{
    return QStringLiteral("编号“%1”（姓名“%2”）").arg(bh, name);
}

// The refusal of an amount the procedure would write but the table cannot hold;
// the procedure's transaction is rolled back, so nothing of the call is stored.
[[noreturn]] void refuseAmount(const QString& row, const QString& column, double v, const QString& what)
{
    throw pay::EServerError(QStringLiteral("%1：%2“%3”的金额 %4 超出可保存的范围（绝对值须小于 10000000000000），本次操作没有保存任何数据")
                                .arg(row, what, column.toUpper(), pay::amountText(v)));
}

} // namespace payserver
