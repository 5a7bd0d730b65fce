/*
 * Maps band kinds to their file names and captions through one table, finds a page's band by kind,
 * and holds the list of known paper sizes.
 */
#include "ReportModel.h"

namespace payreport {

namespace {
struct KindName {
    BandKind kind;
    const char* name;
    const char* caption;
};
// A kind without a row here gets an empty name and caption and cannot be read back.
constexpr KindName kKinds[] = {
    {BandKind::ReportTitle, "ReportTitle", "报表标题"},
    {BandKind::PageHeader, "PageHeader", "页眉"},
    {BandKind::MasterData, "MasterData", "主数据"},
    {BandKind::PageFooter, "PageFooter", "页脚"},
    {BandKind::ReportSummary, "ReportSummary", "报表合计"},
};
} // namespace

QString bandKindName(BandKind kind)
{
    for (const KindName& k : kKinds)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return {};
}

// The match is case-sensitive; on failure *kind is left untouched.
bool bandKindFromName(const QString& name, BandKind* kind)
{
    for (const KindName& k : kKinds)
        if (name == QLatin1String(k.name)) {
            *kind = k.kind;
            return true;
        }
    return false;
}

QString bandKindCaption(BandKind kind)
{
    for (const KindName& k : kKinds)
        if (k.kind == kind)
            return QString::fromUtf8(k.caption);
    return {};
}

// With several bands of one kind the first wins. The pointer lasts only until bands is changed.
Band* PageSpec::band(BandKind kind)
{
    for (Band& b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

const Band* PageSpec::band(BandKind kind) const
{
    for (const Band& b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

// The page setup dialog uses number 0 for custom paper, so no entry may have it.
const QVector<PaperSize>& paperSizes()
{
    static const QVector<PaperSize> sizes{
        {9, "A4", 210, 297}, {8, "A3", 297, 420}, {11, "A5", 148, 210},
        {13, "B5", 182, 257}, {1, "Letter", 215.9, 279.4}, {5, "Legal", 215.9, 355.6},
    };
    return sizes;
}

} // namespace payreport
