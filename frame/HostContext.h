#pragma once
// The record the host passes by value with every call: a fixed binary layout
// shared with the outside host, 1072 bytes, little-endian.

#include "payhost_api.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct HostContext {
    unsigned char Reserved0[122];      // 0x000  host data
    unsigned char CompanyName[101];    // 0x07A  ShortString, capacity 100
    unsigned char Reserved1[145];      // 0x0DF
    unsigned char UserName[31];        // 0x170  ShortString, capacity 30
    unsigned char Reserved2[44];       // 0x18F
    char FullAccess;                   // 0x1BB  '1': every department
    unsigned char Reserved3[15];       // 0x1BC
    unsigned char DeptScope[67];       // 0x1CB  ShortString, at most 66
    unsigned char ModuleCaption[409];  // 0x20E  ShortString, at most 255; then host data
    unsigned char BaseDir[73];         // 0x3A7  ShortString, capacity 72
    std::uint32_t HostApplication;     // 0x3F0  handle of the host's application object
    unsigned char SubDir[49];          // 0x3F4  ShortString, capacity 48
    unsigned char Reserved4[3];        // 0x425
    std::uint32_t ServerConnection;    // 0x428  handle of the host's server connection
    unsigned char Reserved5[4];        // 0x42C
};
#pragma pack(pop)

static_assert(sizeof(HostContext) == 1072);
static_assert(offsetof(HostContext, CompanyName) == 0x07A);
static_assert(offsetof(HostContext, Reserved1) == 0x0DF);
static_assert(offsetof(HostContext, UserName) == 0x170);
static_assert(offsetof(HostContext, Reserved2) == 0x18F);
static_assert(offsetof(HostContext, FullAccess) == 0x1BB);
static_assert(offsetof(HostContext, Reserved3) == 0x1BC);
static_assert(offsetof(HostContext, DeptScope) == 0x1CB);
static_assert(offsetof(HostContext, ModuleCaption) == 0x20E);
static_assert(offsetof(HostContext, BaseDir) == 0x3A7);
static_assert(offsetof(HostContext, HostApplication) == 0x3F0);
static_assert(offsetof(HostContext, SubDir) == 0x3F4);
static_assert(offsetof(HostContext, Reserved4) == 0x425);
static_assert(offsetof(HostContext, ServerConnection) == 0x428);
static_assert(offsetof(HostContext, Reserved5) == 0x42C);
// The C hosts' declaration of the same record: one layout, passed the same way.
static_assert(sizeof(HostContext) == sizeof(payhost_record));
static_assert(offsetof(HostContext, CompanyName) == offsetof(payhost_record, CompanyName));
static_assert(offsetof(HostContext, UserName) == offsetof(payhost_record, UserName));
static_assert(offsetof(HostContext, FullAccess) == offsetof(payhost_record, FullAccess));
static_assert(offsetof(HostContext, DeptScope) == offsetof(payhost_record, DeptScope));
static_assert(offsetof(HostContext, ModuleCaption) == offsetof(payhost_record, ModuleCaption));
static_assert(offsetof(HostContext, BaseDir) == offsetof(payhost_record, BaseDir));
static_assert(offsetof(HostContext, SubDir) == offsetof(payhost_record, SubDir));
static_assert(offsetof(HostContext, ServerConnection) == offsetof(payhost_record, ServerConnection));

namespace hostctx {

inline constexpr int kCompanyNameCapacity = PAYHOST_COMPANY_NAME;
inline constexpr int kUserNameCapacity = PAYHOST_USER_NAME;
inline constexpr int kDeptScopeCapacity = PAYHOST_DEPT_SCOPE;
inline constexpr int kModuleCaptionCapacity = PAYHOST_MODULE_CAPTION;
inline constexpr int kBaseDirCapacity = PAYHOST_BASE_DIR;
inline constexpr int kSubDirCapacity = PAYHOST_SUB_DIR;

// Field readers (GBK decoded, length bytes clamped to the field).
QString CompanyName(const HostContext& c);
QString UserName(const HostContext& c);
QString DeptScope(const HostContext& c);
QString ModuleCaption(const HostContext& c);
QString BaseDir(const HostContext& c);
QString SubDir(const HostContext& c);
bool HasFullAccess(const HostContext& c);

// The joins the report and export commands use, cut like the fixed-size
// strings they were made for: quote + CompanyName + quote at 101 then 102 bytes,
// quote + UserName + quote at 31 then 32, BaseDir + SubDir at 120.
QString QuotedCompanyName(const HostContext& c);
QString QuotedUserName(const HostContext& c);
QString TemplateFolder(const HostContext& c);

// For the host and tests: fill a field from text (GBK, cut at its capacity).
void SetField(unsigned char* field, int capacity, const QString& text);

} // namespace hostctx
