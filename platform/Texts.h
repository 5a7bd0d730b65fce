#pragma once
// The one way a UTF-8 text of the sources becomes a QString, and the texts the
// platform itself shows.
#include <QString>

namespace pay {

// The system's texts are UTF-8 literals (constexpr strings in one header per window).
inline QString T(const char* utf8) { return QString::fromUtf8(utf8); }

// A row set or window that has no application server to talk to.
inline constexpr const char* kNoServer = "没有连接应用服务器";

} // namespace pay
