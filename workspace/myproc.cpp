#include "myproc.h"

QString BracketName(const QString& text)
{
    // Positions are 1-based with 0 for "absent", so that a text without "["
    // yields everything before its first "]".
    const qsizetype p = text.indexOf(u'[') + 1;
    const qsizetype q = text.indexOf(u']') + 1;
    if (p < q)
        return text.mid(p, q - p - 1);
    return QString();
}

namespace {

// The copy is searched again from its start after each replacement. Since no
// occurrence began before the one just replaced, a new one can only begin
// where it overlaps the inserted text, so the search resumes there: the same
// result as searching from the very start, without going over the head again.
// When new_ contains old the search would find its own insertion for ever;
// then inserted text is not searched again, and *endless is set. Any other
// rewrite that would not end stops at a length or a count of replacements no
// formula reaches (also *endless).
QString replaceAll(const QString& text, const QString& old, const QString& new_, bool* endless)
{
    *endless = false;
    if (old.isEmpty())
        return text;
    const qsizetype first = text.indexOf(old, 0, Qt::CaseSensitive);
    if (first < 0)
        return text;
    if (new_.contains(old, Qt::CaseSensitive)) {
        *endless = true;
        QString out;
        out.reserve(text.size());
        qsizetype from = 0;
        for (qsizetype at = first; at >= 0; at = text.indexOf(old, from, Qt::CaseSensitive)) {
            out += QStringView(text).mid(from, at - from);
            out += new_;
            from = at + old.size();
        }
        out += QStringView(text).mid(from);
        return out;
    }
    constexpr qsizetype kLongest = 1 << 20;
    const qsizetype most = text.size() + (1 << 16); // replacements; a rewrite going round in circles ends too
    QString t = text;
    qsizetype count = 0;
    for (qsizetype at = first; at >= 0;) {
        t.replace(at, old.size(), new_);
        if (t.size() > kLongest || ++count > most) {
            *endless = true;
            return t;
        }
        at = t.indexOf(old, std::max<qsizetype>(0, at - old.size() + 1), Qt::CaseSensitive);
    }
    return t;
}

} // namespace

QString ReplaceAll(const QString& text, const QString& old, const QString& new_)
{
    bool endless = false;
    return replaceAll(text, old, new_, &endless);
}

QString ReplaceAll(const QString& text, const QString& old, const QString& new_, bool* endless)
{
    return replaceAll(text, old, new_, endless);
}

int IfThenInt(bool flag, int a, int b) { return flag ? a : b; }

QString IfThenStr(bool flag, const QString& a, const QString& b) { return flag ? a : b; }
