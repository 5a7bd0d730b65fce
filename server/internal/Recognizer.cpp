/*
 * Matches a client's command text, whole, against a fixed list of regular expressions and copies
 * the captured pieces into a Command. The provider name is checked first and decides which
 * expressions are tried; the first match sets the kind and the fields that go with it, and a text
 * that matches none ends in an exception. A department value leaves here still in its wildcard
 * form; two separate helpers split it into id and prefix flag and build an escaped LIKE pattern
 * from those. The only lasting state is the compiled expressions, each built on first use.
 */
#include "Recognizer.h"

#include "Errors.h"
#include "frame/ServerContract.h"

#include <QRegularExpression>

namespace payserver {

namespace {

// A quoted value: anything but a quote, or a doubled quote.
constexpr const char* kValue = R"('((?:[^']|'')*)')";

QString unquote(const QString& s)
{
    // The captured text has already lost its outer quotes, so only doubled ones remain: 'a''b' is
    // captured as a''b and becomes a'b.
    QString r = s;
    r.replace(QStringLiteral("''"), QStringLiteral("'"));
    return r;
}

// Refuses a command whose quoted values hold control characters.
void checkValues(const QString& provider, const QRegularExpressionMatch& m)
{
    // Starts at 1 because capture 0 is the whole command, where line breaks between words are
    // legal whitespace. An optional group that took no part reads as an empty string and passes.
    for (int i = 1; i <= m.lastCapturedIndex(); ++i)
        if (hasControlCharacter(m.captured(i)))
            throw pay::EServerError(QStringLiteral("数据提供者“%1”不接受该命令：命令中的值含有不可见的控制字符（如 NUL），未执行").arg(provider));
}

QRegularExpression pattern(const QString& body)
{
    // \A and \z tie the body to the entire text, so a second statement after a valid one makes the
    // match fail. A body with a top-level "|" would escape these anchors; keep alternatives inside
    // a group.
    return QRegularExpression(QStringLiteral("\\A\\s*") + body + QStringLiteral("\\s*\\z"),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

const QRegularExpression& reDepartments()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(select\s+\*\s+from\s+deptusers\s+where\s+restype\s*=\s*'部门'\s+order\s+by\s+id)"));
    return re;
}
const QRegularExpression& reSalary()
{
    // Captures are 1 year, 2 month, 3 department value. The optional wrapper is non-capturing,
    // which keeps the value at number 3; recognize() reads by these numbers.
    static const QRegularExpression re = pattern(QStringLiteral(
        R"(select\s+\*\s+from\s+wq\s+where\s+datepart\s*\(\s*yyyy\s*,\s*ndate\s*\)\s*=\s*(\d{1,4})\s+and\s+datepart\s*\(\s*mm\s*,\s*ndate\s*\)\s*=\s*(\d{1,2}))"
        R"((?:\s+and\s+deptid\s+like\s+)") + QLatin1String(kValue) + QStringLiteral(")?"));
    return re;
}
const QRegularExpression& reStructure()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(select\s+\*\s+from\s+wqstru(\s+order\s+by\s+fname)?)"));
    return re;
}
// The change history, newest first: of one row by its key, or of a month (and department).
const QRegularExpression& reRowHistory()
{
    // At most 18 digits, so the key stays below the qint64 limit, which has 19.
    static const QRegularExpression re = pattern(QStringLiteral(
        R"(select\s+\*\s+from\s+wq_history\s+where\s+key\s*=\s*(\d{1,18})\s+order\s+by\s+changed_at\s+desc)"));
    return re;
}
const QRegularExpression& reMonthHistory()
{
    // Keeps the capture numbers of the salary select: year, month, optional department.
    static const QRegularExpression re = pattern(QStringLiteral(
        R"(select\s+\*\s+from\s+wq_history\s+where\s+datepart\s*\(\s*yyyy\s*,\s*ndate\s*\)\s*=\s*(\d{1,4})\s+and\s+datepart\s*\(\s*mm\s*,\s*ndate\s*\)\s*=\s*(\d{1,2}))"
        R"((?:\s+and\s+deptid\s+like\s+)") + QLatin1String(kValue) + QStringLiteral(R"()?\s+order\s+by\s+changed_at\s+desc)"));
    return re;
}
QString args(int n)
{
    // Each value brings one capture group, so args(3) yields captures 1 to 3 and whatever a caller
    // appends starts at 4.
    QStringList parts;
    for (int i = 0; i < n; ++i)
        parts << QLatin1String(kValue);
    return parts.join(QStringLiteral("\\s*,\\s*"));
}
const QRegularExpression& reInsData()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_insdata\s+)") + args(2));
    return re;
}
const QRegularExpression& reCopyData()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_copydata\s+)") + args(2));
    return re;
}
const QRegularExpression& reCountTax()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_counttax\s+)") + args(3));
    return re;
}
const QRegularExpression& reCountFormula()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_countformula\s+)") + args(2));
    return re;
}
const QRegularExpression& reSortBH()
{
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_sortbh\s+)") + args(2));
    return re;
}
const QRegularExpression& reSumErp()
{
    // The two quoted values take captures 1 and 2, the signed numbers 3 and 4. Nine digits at most
    // keep them within a 32-bit int.
    static const QRegularExpression re = pattern(QStringLiteral(R"(exec(?:ute)?\s+wq_sumerp\s+)") + args(2)
                                                 + QStringLiteral(R"(\s*,\s*(-?\d{1,9})\s*,\s*(-?\d{1,9}))"));
    return re;
}

[[noreturn]] void refuse(const QString& provider, const QString& text)
{
    // Whitespace runs collapse to one space, so a multi-line command shows as one line, cut at 200
    // characters with an ellipsis.
    QString shown = text.simplified();
    if (shown.size() > 200)
        shown = shown.left(200) + QStringLiteral("…");
    throw pay::EServerError(QStringLiteral("数据提供者“%1”不接受该命令：%2").arg(provider, shown));
}

} // namespace

bool hasControlCharacter(const QString& s)
{
    // Tab is let through, while 0x7F and above are not tested. The save path applies the same test
    // to string columns.
    for (const QChar c : s)
        if (c.unicode() < 0x20 && c != u'\t')
            return true;
    return false;
}

bool isKnownProvider(const QString& provider)
{
    // The comparison is exact, including case, unlike the command texts, which match in any case.
    for (const char* known : {contract::kProviderSql, contract::kProviderDepartments, contract::kProviderSalary,
                              contract::kProviderStructure})
        if (provider == QLatin1String(known))
            return true;
    return false;
}

Command recognize(const QString& provider, const QString& text)
{
    if (!isKnownProvider(provider))
        throw pay::EServerError(QStringLiteral("未知的数据提供者“%1”，命令未执行：%2").arg(provider, text.simplified().left(200)));
    // SQLProvider is the general channel; the others serve their own table only.
    const bool general = provider == QLatin1String(contract::kProviderSql);
    Command c;
    QRegularExpressionMatch m;
    // The assignment inside the condition keeps the match for the branch body. The provider test
    // comes first, so an expression is not run for a provider that may not use it.
    if ((general || provider == QLatin1String(contract::kProviderDepartments)) && (m = reDepartments().match(text)).hasMatch()) {
        c.kind = Command::Kind::SelectDepartments;
        return c;
    }
    if ((general || provider == QLatin1String(contract::kProviderSalary)) && (m = reSalary().match(text)).hasMatch()) {
        checkValues(provider, m);
        c.kind = Command::Kind::SelectSalaryRows;
        c.year = m.captured(1).toInt();
        c.month = m.captured(2).toInt();
        // A group that took no part starts at -1. This tells a missing condition from "like ''",
        // which gives hasDept true with an empty dept.
        c.hasDept = m.capturedStart(3) >= 0;
        c.dept = unquote(m.captured(3));
        return c;
    }
    if ((general || provider == QLatin1String(contract::kProviderStructure)) && (m = reStructure().match(text)).hasMatch()) {
        c.kind = Command::Kind::SelectStructure;
        c.ordered = m.capturedStart(1) >= 0;
        return c;
    }
    // The history selects and the procedures are open to the general provider alone; for the
    // others these texts fall through to the refusal.
    if (general) {
        if ((m = reRowHistory().match(text)).hasMatch()) {
            c.kind = Command::Kind::SelectRowHistory;
            c.key = m.captured(1).toLongLong();
            return c;
        }
        if ((m = reMonthHistory().match(text)).hasMatch()) {
            c.kind = Command::Kind::SelectMonthHistory;
            c.year = m.captured(1).toInt();
            c.month = m.captured(2).toInt();
            c.hasDept = m.capturedStart(3) >= 0;
            c.dept = unquote(m.captured(3));
            return c;
        }
        if ((m = reInsData().match(text)).hasMatch() || (m = reCopyData().match(text)).hasMatch()) {
            checkValues(provider, m);
            // Both expressions capture department then period, so they share this branch; the
            // expression stored in the match tells which one hit.
            c.kind = m.regularExpression() == reInsData() ? Command::Kind::InsData : Command::Kind::CopyData;
            c.dept = unquote(m.captured(1));
            c.period = unquote(m.captured(2));
            return c;
        }
        if ((m = reCountTax().match(text)).hasMatch()) {
            checkValues(provider, m);
            c.kind = Command::Kind::CountTax;
            // Here the column name comes first, shifting department and period to captures 2 and
            // 3.
            c.field = unquote(m.captured(1));
            c.dept = unquote(m.captured(2));
            c.period = unquote(m.captured(3));
            return c;
        }
        if ((m = reCountFormula().match(text)).hasMatch()) {
            c.kind = Command::Kind::RecomputeFormulas;
            c.dept = unquote(m.captured(1));
            c.period = unquote(m.captured(2));
            return c;
        }
        if ((m = reSortBH().match(text)).hasMatch()) {
            checkValues(provider, m);
            c.kind = Command::Kind::SortBH;
            c.dept = unquote(m.captured(1));
            c.period = unquote(m.captured(2));
            return c;
        }
        if ((m = reSumErp().match(text)).hasMatch()) {
            checkValues(provider, m);
            c.kind = Command::Kind::SumErp;
            c.dept = unquote(m.captured(1));
            c.period = unquote(m.captured(2));
            c.year = m.captured(3).toInt();
            c.month = m.captured(4).toInt();
            return c;
        }
    }
    // Never returns, which is why no return statement follows.
    refuse(provider, text);
}

DeptPattern parseDeptPattern(const QString& value)
{
    DeptPattern p;
    p.id = value;
    // Only one trailing "%" is removed: "01%" gives id "01" with prefix set, "%" gives an empty id
    // with prefix set, and "%%" keeps one "%" as a literal.
    if (p.id.endsWith(QLatin1Char('%'))) {
        p.id.chop(1);
        p.prefix = true;
    }
    return p;
}

QString likePattern(const DeptPattern& p)
{
    QString s;
    s.reserve(p.id.size() + 4);
    for (const QChar ch : p.id) {
        // The backslash must be escaped too, since it is the escape character itself. For id "0_1"
        // with prefix set the result is "0\_1%", where only the last "%" is a wildcard.
        if (ch == u'%' || ch == u'_' || ch == u'\\')
            s += QLatin1Char('\\');
        s += ch;
    }
    if (p.prefix)
        s += QLatin1Char('%');
    return s;
}

} // namespace payserver
