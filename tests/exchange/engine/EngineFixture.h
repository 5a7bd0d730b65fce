#pragma once
// Shared helpers of the engine tests: fixture paths, a scratch folder and a
// peer program (Debian's python3 with dbfread/xlrd) that reads our files.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace enginetest {

inline QString fixture(const QString& name)
{
    return QStringLiteral(PAY_SOURCE_DIR "/tests/exchange/engine/fixtures/") + name;
}

inline QString u(const char* s) { return QString::fromUtf8(s); }

// Runs a python3 script with Debian's interpreter; the script prints JSON.
// Empty document (and a skip reason) when the interpreter or module is missing.
inline QJsonDocument runPeer(const QString& script, const QStringList& args, QString* skip)
{
    const QString py = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(py)) {
        *skip = QStringLiteral("no /usr/bin/python3");
        return {};
    }
    QProcess p;
    p.start(py, QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << "peer timed out";
        return {};
    }
    const QByteArray err = p.readAllStandardError();
    if (err.contains("ModuleNotFoundError")) {
        *skip = QString::fromUtf8(err);
        return {};
    }
    if (p.exitCode() != 0) {
        ADD_FAILURE() << "peer failed: " << err.constData();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

} // namespace enginetest
