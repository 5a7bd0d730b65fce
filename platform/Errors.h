#pragma once
#include "PayGlobal.h"

#include <QString>
#include <exception>

namespace pay {

// Base of every error the platform and the plug-ins raise. what() is UTF-8.
class PAY_PLATFORM_EXPORT Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;
    const char* what() const noexcept override;
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The silent abort: a command ends after its own message box; nobody shows it.
class PAY_PLATFORM_EXPORT EAbort : public Exception {
public:
    EAbort();
};

// Failures of the data layer (row sets, fields, conversions of stored values).
class PAY_PLATFORM_EXPORT EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text that is no number or date under the regional settings.
class PAY_PLATFORM_EXPORT EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The application server refused a command or failed while running it.
class PAY_PLATFORM_EXPORT EServerError : public Exception {
public:
    using Exception::Exception;
};

// Raises the silent abort.
[[noreturn]] PAY_PLATFORM_EXPORT void Abort();

} // namespace pay
