/*
 * Holds a report template in memory and carries it to and from XML. Loading goes through fromXml,
 * which walks the elements as a flat stream and fills pages, bands and text objects; saving goes
 * through toXml, and the two must agree on names and defaults. Variables sit in one flat list
 * where a name with a leading space opens a category, so their grouping depends on position. Data
 * sets are plain pointers looked up by name and are no part of the saved template.
 */
#include "Report.h"
#include "Texts.h"

#include "ReportExpr.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace payreport {

namespace {

using pay::T;
// Written by toXml and demanded by fromXml, so changing it makes templates saved earlier fail to
// load.
constexpr const char* kRoot = "PayReport";

// Ten significant digits hide binary rounding noise: 0.1 + 0.2 is written as 0.3, and 210.0 as
// 210.
QString num(double v) { return QString::number(v, 'g', 10); }

// These names are what fromXml compares with; a name it does not know reads back as left.
QString hAlignName(HAlign a)
{
    switch (a) {
    case HAlign::Left: return QStringLiteral("left");
    case HAlign::Center: return QStringLiteral("center");
    case HAlign::Right: return QStringLiteral("right");
    }
    return {};
}
QString vAlignName(VAlign a)
{
    switch (a) {
    case VAlign::Top: return QStringLiteral("top");
    case VAlign::Center: return QStringLiteral("center");
    case VAlign::Bottom: return QStringLiteral("bottom");
    }
    return {};
}

// The stream reader with typed access to attributes. The getters describe the element the reader
// stands on, so they must be called before it moves on.
class XmlIn {
public:
    explicit XmlIn(const QByteArray& xml) : r(xml) {}
    QXmlStreamReader r;

    [[noreturn]] void fail(const QString& why)
    {
        throw ReportError(T("报表模板格式错误 (第 %1 行): %2").arg(r.lineNumber()).arg(why));
    }
    QString str(const char* name, const QString& def = {})
    {
        const auto a = r.attributes();
        // The default is for a missing attribute; one that is present but empty gives an empty
        // string.
        return a.hasAttribute(QLatin1String(name)) ? a.value(QLatin1String(name)).toString() : def;
    }
    double dbl(const char* name, double def)
    {
        const QString s = str(name);
        if (s.isEmpty())
            return def;
        bool ok = false;
        const double v = s.toDouble(&ok);
        if (!ok)
            fail(T("属性 %1 不是数字: %2").arg(QLatin1String(name), s));
        return v;
    }
    bool flag(const char* name, bool def)
    {
        const QString s = str(name);
        return s.isEmpty() ? def : (s == u"1" || s == u"true");
    }
};

} // namespace

// fromXml starts its pages from the same PageSpec defaults, so an attribute left out of a file
// equals a new page's value.
PageSpec Report::defaultPage() { return PageSpec(); }

// Registered data sets and the main data set name stay, so a template can be loaded again without
// registering them anew.
void Report::clear()
{
    m_pages.clear();
    m_variables.clear();
    m_fileName.clear();
}

bool Report::loadFromFile(const QString& fileName)
{
    clear();
    QFile f(fileName);
    if (!QFileInfo(fileName).isFile())
        return false;
    if (!f.open(QIODevice::ReadOnly))
        throw ReportError(T("无法打开报表模板 %1: %2").arg(fileName, f.errorString()));
    fromXml(f.readAll());
    // Set after parsing, so a template that raises an error leaves the name empty, as clear() made
    // it.
    m_fileName = fileName;
    return true;
}

void Report::saveToFile(const QString& fileName)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(). A failed write is
    // remembered and makes commit() return false, which is why write() needs no check of its own.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw ReportError(T("无法保存报表模板 %1: %2").arg(fileName, f.errorString()));
    f.write(toXml());
    if (!f.commit())
        throw ReportError(T("无法保存报表模板 %1: %2").arg(fileName, f.errorString()));
    m_fileName = fileName;
}

// Walks variables, pages, bands and objects in list order, which is the order fromXml rebuilds.
// Elements opened with writeStartElement need their writeEndElement; those from writeEmptyElement
// close themselves.
QByteArray Report::toXml() const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QLatin1String(kRoot));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    w.writeStartElement(QStringLiteral("Variables"));
    for (const Variable& v : m_variables) {
        w.writeEmptyElement(QStringLiteral("Variable"));
        w.writeAttribute(QStringLiteral("name"), v.name);
        w.writeAttribute(QStringLiteral("value"), v.value);
    }
    w.writeEndElement();
    for (const PageSpec& p : m_pages) {
        w.writeStartElement(QStringLiteral("Page"));
        w.writeAttribute(QStringLiteral("name"), p.name);
        w.writeAttribute(QStringLiteral("paperSize"), QString::number(p.paperSize));
        w.writeAttribute(QStringLiteral("paperWidth"), num(p.paperWidth));
        w.writeAttribute(QStringLiteral("paperHeight"), num(p.paperHeight));
        w.writeAttribute(QStringLiteral("orientation"),
                         p.orientation == Orientation::Portrait ? QStringLiteral("portrait") : QStringLiteral("landscape"));
        w.writeAttribute(QStringLiteral("leftMargin"), num(p.leftMargin));
        w.writeAttribute(QStringLiteral("topMargin"), num(p.topMargin));
        w.writeAttribute(QStringLiteral("rightMargin"), num(p.rightMargin));
        w.writeAttribute(QStringLiteral("bottomMargin"), num(p.bottomMargin));
        for (const Band& b : p.bands) {
            w.writeStartElement(QStringLiteral("Band"));
            w.writeAttribute(QStringLiteral("kind"), bandKindName(b.kind));
            w.writeAttribute(QStringLiteral("name"), b.name);
            w.writeAttribute(QStringLiteral("height"), num(b.height));
            if (b.kind == BandKind::MasterData)
                w.writeAttribute(QStringLiteral("dataSet"), b.dataSet);
            for (const TextObject& o : b.objects) {
                w.writeEmptyElement(QStringLiteral("Text"));
                w.writeAttribute(QStringLiteral("name"), o.name);
                w.writeAttribute(QStringLiteral("left"), num(o.rect.left()));
                w.writeAttribute(QStringLiteral("top"), num(o.rect.top()));
                w.writeAttribute(QStringLiteral("width"), num(o.rect.width()));
                w.writeAttribute(QStringLiteral("height"), num(o.rect.height()));
                w.writeAttribute(QStringLiteral("text"), o.text);
                w.writeAttribute(QStringLiteral("font"), o.font.family);
                w.writeAttribute(QStringLiteral("fontSize"), num(o.font.pixelSize));
                if (o.font.bold)
                    w.writeAttribute(QStringLiteral("bold"), QStringLiteral("1"));
                if (o.font.italic)
                    w.writeAttribute(QStringLiteral("italic"), QStringLiteral("1"));
                w.writeAttribute(QStringLiteral("hAlign"), hAlignName(o.hAlign));
                w.writeAttribute(QStringLiteral("vAlign"), vAlignName(o.vAlign));
                w.writeAttribute(QStringLiteral("frame"), o.frame ? QStringLiteral("1") : QStringLiteral("0"));
                w.writeAttribute(QStringLiteral("wordWrap"), o.wordWrap ? QStringLiteral("1") : QStringLiteral("0"));
                if (!o.displayFormat.isEmpty())
                    w.writeAttribute(QStringLiteral("format"), o.displayFormat);
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

void Report::fromXml(const QByteArray& xml)
{
    m_pages.clear();
    m_variables.clear();
    XmlIn in(xml);
    QXmlStreamReader& r = in.r;
    if (!r.readNextStartElement() || r.name() != QLatin1String(kRoot))
        in.fail(T("不是报表模板文件"));
    // The open page and band, into which the next elements go. They point into growing vectors, so
    // a push_back there must be followed at once by taking the pointer again.
    PageSpec* page = nullptr;
    Band* band = nullptr;
    while (!r.atEnd()) {
        r.readNext();
        // Closing a band or page clears its pointer, so a stray Text or Band after it is refused
        // instead of joining the previous one.
        if (r.isEndElement()) {
            if (r.name() == u"Band")
                band = nullptr;
            else if (r.name() == u"Page")
                page = nullptr;
            continue;
        }
        if (!r.isStartElement())
            continue;
        const auto name = r.name();
        if (name == u"Variables") {
            continue;
        } else if (name == u"Variable") {
            m_variables.push_back({in.str("name"), in.str("value")});
        } else if (name == u"Page") {
            PageSpec p;
            p.name = in.str("name", p.name);
            p.paperSize = int(in.dbl("paperSize", p.paperSize));
            p.paperWidth = in.dbl("paperWidth", p.paperWidth);
            p.paperHeight = in.dbl("paperHeight", p.paperHeight);
            p.orientation = in.str("orientation") == u"landscape" ? Orientation::Landscape : Orientation::Portrait;
            p.leftMargin = in.dbl("leftMargin", p.leftMargin);
            p.topMargin = in.dbl("topMargin", p.topMargin);
            p.rightMargin = in.dbl("rightMargin", p.rightMargin);
            p.bottomMargin = in.dbl("bottomMargin", p.bottomMargin);
            if (p.paperWidth <= 0 || p.paperHeight <= 0)
                in.fail(T("纸张大小无效"));
            m_pages.push_back(p);
            page = &m_pages.back();
        } else if (name == u"Band") {
            if (!page)
                in.fail(T("带区不在页面内"));
            Band b;
            if (!bandKindFromName(in.str("kind"), &b.kind))
                in.fail(T("未知的带区类型 %1").arg(in.str("kind")));
            b.name = in.str("name");
            b.height = in.dbl("height", b.height);
            b.dataSet = in.str("dataSet");
            if (b.height < 0)
                in.fail(T("带区高度无效"));
            page->bands.push_back(b);
            band = &page->bands.back();
        } else if (name == u"Text") {
            if (!band)
                in.fail(T("文本对象不在带区内"));
            TextObject o;
            o.name = in.str("name");
            o.rect = QRectF(in.dbl("left", 0), in.dbl("top", 0), in.dbl("width", 20), in.dbl("height", 5));
            o.text = in.str("text");
            o.font.family = in.str("font", o.font.family);
            o.font.pixelSize = in.dbl("fontSize", o.font.pixelSize);
            o.font.bold = in.flag("bold", false);
            o.font.italic = in.flag("italic", false);
            const QString h = in.str("hAlign");
            // Unknown or missing alignments do not fail: hAlign falls back to left, vAlign to
            // center.
            o.hAlign = h == u"center" ? HAlign::Center : h == u"right" ? HAlign::Right : HAlign::Left;
            const QString v = in.str("vAlign");
            o.vAlign = v == u"top" ? VAlign::Top : v == u"bottom" ? VAlign::Bottom : VAlign::Center;
            o.frame = in.flag("frame", false);
            o.wordWrap = in.flag("wordWrap", false);
            o.displayFormat = in.str("format");
            band->objects.push_back(o);
        } else {
            // Unknown elements stop the load; skipping them would lose their content at the next
            // save.
            in.fail(T("未知的元素 %1").arg(name.toString()));
        }
    }
    // A malformed text makes atEnd() true and ends the loop quietly, so the error has to be asked
    // for here.
    if (r.hasError())
        in.fail(r.errorString());
}

void Report::setVariable(const QString& name, const QString& value)
{
    // The name is compared exactly, unlike in the case-insensitive look-ups. With Total in the
    // list, setting total appends a second entry, and variableExpression then finds that newer one
    // for both spellings.
    for (int i = m_variables.size() - 1; i >= 0; --i)
        if (m_variables[i].name == name) {
            m_variables[i].value = value;
            return;
        }
    m_variables.push_back({name, value});
}

void Report::addVariable(const QString& category, const QString& name, const QString& value)
{
    const QString entry = QLatin1Char(' ') + category;
    int at = -1;
    for (int i = 0; i < m_variables.size(); ++i)
        if (m_variables[i].name == entry) {
            at = i;
            break;
        }
    if (at < 0) {
        m_variables.push_back({entry, QString()});
        at = m_variables.size() - 1;
    }
    // Runs to the next category entry or the end. In [" A", "x", " B", "y"], adding z to A starts
    // at 1, passes x, stops at 2 and inserts there, giving [" A", "x", "z", " B", "y"].
    int end = at + 1;
    while (end < m_variables.size() && !m_variables[end].name.startsWith(QLatin1Char(' ')))
        ++end;
    m_variables.insert(end, {name, value});
}

// Tells a variable with an empty expression from a missing one, for which variableExpression gives
// the same empty string.
bool Report::hasVariable(const QString& name) const
{
    for (const Variable& v : m_variables)
        if (!v.name.startsWith(QLatin1Char(' ')) && v.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString Report::variableExpression(const QString& name) const
{
    for (int i = m_variables.size() - 1; i >= 0; --i)
        if (!m_variables[i].name.startsWith(QLatin1Char(' ')) && m_variables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return m_variables[i].value;
    return {};
}

QVector<QPair<QString, QStringList>> Report::variableTree() const
{
    // A category entry opens a new group and a variable joins the latest one. Variables before the
    // first category go to a group with an empty name: ["x", " A", "y"] gives ("", x) and ("A",
    // y).
    QVector<QPair<QString, QStringList>> tree;
    for (const Variable& v : m_variables) {
        if (v.name.startsWith(QLatin1Char(' ')))
            tree.push_back({v.name.mid(1), {}});
        else {
            if (tree.isEmpty())
                tree.push_back({QString(), {}});
            tree.back().second << v.name;
        }
    }
    return tree;
}

// Null and repeated sets are ignored. The owner must unregister a set before destroying it, since
// dataSet() calls into the stored pointers.
void Report::registerDataSet(ReportDataSet* set)
{
    if (set && !m_dataSets.contains(set))
        m_dataSets.push_back(set);
}

void Report::unregisterDataSet(ReportDataSet* set) { m_dataSets.removeAll(set); }

ReportDataSet* Report::dataSet(const QString& userName) const
{
    for (ReportDataSet* s : m_dataSets)
        if (s->userName().compare(userName, Qt::CaseInsensitive) == 0)
            return s;
    return nullptr;
}

} // namespace payreport
