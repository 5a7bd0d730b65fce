/*
 * Turns the GBK ShortString fields of the host record into QStrings, and writes text back into
 * them through SetField. The readers take a field's bytes within its capacity and decode last, so
 * joins and cuts count GBK bytes, not characters. Nothing is kept between calls.
 */
#include "HostContext.h"

#include "Gbk.h"

namespace hostctx {

using pay::gbk::decode;
using pay::gbk::shortStringBytes;

QString CompanyName(const HostContext& c) { return decode(shortStringBytes(c.CompanyName, kCompanyNameCapacity)); }
QString UserName(const HostContext& c) { return decode(shortStringBytes(c.UserName, kUserNameCapacity)); }
QString DeptScope(const HostContext& c) { return decode(shortStringBytes(c.DeptScope, kDeptScopeCapacity)); }
QString ModuleCaption(const HostContext& c) { return decode(shortStringBytes(c.ModuleCaption, kModuleCaptionCapacity)); }
QString BaseDir(const HostContext& c) { return decode(shortStringBytes(c.BaseDir, kBaseDirCapacity)); }
QString SubDir(const HostContext& c) { return decode(shortStringBytes(c.SubDir, kSubDirCapacity)); }
// Only the character '1' grants access; a zeroed record yields false.
bool HasFullAccess(const HostContext& c) { return c.FullAccess == '1'; }

namespace {
QByteArray joinCut(const QByteArray& a, const QByteArray& b, int capacity)
{
    return pay::gbk::cut(a + b, capacity);
}
} // namespace

QString QuotedCompanyName(const HostContext& c)
{
    const QByteArray q("'");
    // A full 100-byte name still fits: 1 + 100 = 101 bytes after the first join, 102 with the
    // closing quote.
    return decode(joinCut(joinCut(q, shortStringBytes(c.CompanyName, kCompanyNameCapacity), 101), q, 102));
}

QString QuotedUserName(const HostContext& c)
{
    const QByteArray q("'");
    return decode(joinCut(joinCut(q, shortStringBytes(c.UserName, kUserNameCapacity), 31), q, 32));
}

QString TemplateFolder(const HostContext& c)
{
    // 72 + 48 = 120, so two full fields join without loss.
    return decode(joinCut(shortStringBytes(c.BaseDir, kBaseDirCapacity), shortStringBytes(c.SubDir, kSubDirCapacity), 120));
}

void SetField(unsigned char* field, int capacity, const QString& text)
{
    pay::gbk::writeShortString(field, capacity, text);
}

} // namespace hostctx
