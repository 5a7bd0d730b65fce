/*
 * Turns the host's command line into settings, and the settings into the record a plug-in
 * receives. parse walks the arguments once, storing values as it meets them, then checks the rules
 * that span the whole line; fill copies the settings meant for the record into a HostContext.
 * Options not given keep their members' defaults, and a repeated option keeps its last value.
 * After a failed parse the members may hold a mix of new and default values.
 */
#include "HostOptions.h"

#include <QDate>
#include <cstring>

// `error` must point to a string, as the failing paths write through it without a test. --help
// only sets a flag, so a bad option after it still makes the parse fail.
bool HostOptions::parse(const QStringList& args, QString* error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i then
        // reaches the next option. The argument is taken as it stands, even when it begins with
        // dashes.
        auto value = [&](QString* out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args[++i];
            return true;
        };
        // Holds the text of options whose value is converted instead of stored as typed.
        // --full-access is on for exactly "1"; other text, such as "true", turns it off.
        QString v;
        if (a == u"--company") { if (!value(&company)) return false; }
        else if (a == u"--user") { if (!value(&user)) return false; }
        else if (a == u"--full-access") { if (!value(&v)) return false; fullAccess = v == u"1"; }
        else if (a == u"--scope") { if (!value(&scope)) return false; }
        else if (a == u"--caption") { if (!value(&caption)) return false; }
        else if (a == u"--base-dir") { if (!value(&baseDir)) return false; }
        else if (a == u"--sub-dir") { if (!value(&subDir)) return false; }
        else if (a == u"--db") { if (!value(&db)) return false; }
        else if (a == u"--demo") { demo = true; }
        else if (a == u"--help" || a == u"-h") { help = true; }
        else if (a == u"--plugins") { if (!value(&pluginDir)) return false; }
        else if (a == u"--open") { if (!value(&v)) return false; open = v.split(QLatin1Char(','), Qt::SkipEmptyParts); }
        else if (a == u"--autoclose") {
            if (!value(&v)) return false;
            bool ok = false;
            autoCloseMs = v.toInt(&ok);
            // toInt gives 0 for text that is not a number, so ok is what tells "abc" from a real
            // 0.
            if (!ok || autoCloseMs < 0) { *error = QStringLiteral("--autoclose needs milliseconds"); return false; }
        }
        else if (a == u"--screenshot") { if (!value(&screenshot)) return false; }
        else if (a == u"--print-pdf") { if (!value(&printPdf)) return false; }
        else if (a == u"--dept") { if (!value(&printDept)) return false; }
        else if (a == u"--period") {
            if (!value(&v)) return false;
            // The added day makes a full date to parse: "2024-05" becomes "2024-05-01", giving
            // printYear 2024 and printMonth 5.
            const QDate d = QDate::fromString(v + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
            if (!d.isValid() || v.size() != 7) { *error = QStringLiteral("--period needs YYYY-MM, not %1").arg(v); return false; }
            printYear = d.year();
            printMonth = d.month();
        }
        else if (a == u"--purge-history-before") {
            if (!value(&v)) return false;
            purgeHistoryBefore = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
            if (!purgeHistoryBefore.isValid()) { *error = QStringLiteral("--purge-history-before needs YYYY-MM-DD, not %1").arg(v); return false; }
        }
        else if (a == u"--history-retention-years") {
            if (!value(&v)) return false;
            bool ok = false;
            historyRetentionYears = v.toInt(&ok);
            if (!ok || historyRetentionYears < 0 || historyRetentionYears > 100) {
                *error = QStringLiteral("--history-retention-years needs a number of years from 0 to 100, not %1").arg(v);
                return false;
            }
        }
        else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    // Checked after the loop so that the options may come in any order. A parsed month is 1 to 12,
    // so 0 means --period was not given.
    if (printPdf.isEmpty() && (!printDept.isEmpty() || printMonth != 0)) {
        *error = QStringLiteral("--dept and --period go with --print-pdf");
        return false;
    }
    // The comparison is case-sensitive, so "varnel" is refused; an empty list passes.
    for (const QString& p : open)
        if (p != u"wq" && p != u"Varnel") {
            *error = QStringLiteral("--open takes wq and Varnel, not %1").arg(p);
            return false;
        }
    return true;
}

QString HostOptions::usage()
{
    return QStringLiteral(
        "usage: payhost [--db URL] [--demo] [--company NAME] [--user NAME] [--full-access 0|1]\n"
        "               [--scope DEPT-PREFIX] [--caption TEXT] [--base-dir DIR/] [--sub-dir DIR/]\n"
        "               [--plugins DIR] [--open wq,Varnel,...] [--autoclose MS] [--screenshot PREFIX]\n"
        "               [--print-pdf FILE [--dept ID] [--period YYYY-MM]]\n"
        "               [--purge-history-before YYYY-MM-DD [--history-retention-years N]]\n"
        "  URL: sqlite:PATH (default: a file in the data folder) or postgresql://user@host:port/db\n"
        "  --print-pdf: writes the payroll sheet of the department (default: all) and month\n"
        "  (default: the current one) from the template in BASE-DIR/SUB-DIR, without a window.\n"
        "  --purge-history-before: deletes the change history of the salary rows recorded\n"
        "  before the date, without a window; only for a user with full access, and only\n"
        "  history older than the retention (default 10 years).\n");
}

void HostOptions::fill(HostContext& c) const
{
    // Clears the reserved bytes and both handle slots too, so a caller must set HostApplication
    // and ServerConnection after this call, not before.
    std::memset(&c, 0, sizeof c);
    hostctx::SetField(c.CompanyName, hostctx::kCompanyNameCapacity, company);
    hostctx::SetField(c.UserName, hostctx::kUserNameCapacity, user);
    c.FullAccess = fullAccess ? '1' : '0';
    hostctx::SetField(c.DeptScope, hostctx::kDeptScopeCapacity, scope);
    hostctx::SetField(c.ModuleCaption, hostctx::kModuleCaptionCapacity, caption);
    hostctx::SetField(c.BaseDir, hostctx::kBaseDirCapacity, baseDir);
    hostctx::SetField(c.SubDir, hostctx::kSubDirCapacity, subDir);
}
