/*
 * Builds the history queries, shows their result in a modal dialog and opens that dialog from the
 * workspace. The button handler checks the department scope, then packs the selected row, month
 * and column captions into a HistoryRequest, which the dialog keeps for its lifetime. LoadHistory
 * picks the row or month query by the check box, opens the row set and fills the grid through an
 * index order instead of moving the data. That order relies on both queries returning the newest
 * changes first, because only neighbouring rows are grouped into one write.
 */
#include "wqHistoryFrm.h"
#include "wqEditTexts.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "wqEditFrm.h"
#include "Fonts.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

using pay::T;

QString HistoryRowCommand(qint64 key)
{
    return QStringLiteral("select * from wq_history where key=%1 order by changed_at desc").arg(key);
}

// The department filter is a prefix match: 01 becomes like '01%', which also takes in 0102. An
// empty id leaves the filter out.
QString HistoryMonthCommand(int year, int month, const QString& deptId)
{
    QString text = QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2").arg(year).arg(month);
    if (!deptId.isEmpty()) {
        QString quoted = deptId;
        // Inside an SQL string literal a quote is written twice, so A'1 is sent as A''1; a single
        // one would end the literal early.
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        text += QStringLiteral(" and deptid like '%1%'").arg(quoted);
    }
    return text + QStringLiteral(" order by changed_at desc");
}

namespace {
// The order must match both the header labels and the cells array in LoadHistory, since both are
// placed by position. ColCount stays last because it serves as the number of columns.
enum Column { ColTime, ColUser, ColBh, ColName, ColField, ColOld, ColNew, ColSource, ColCount };

// Where a field stands among the changes of one row in one write: the row's
// insert or delete first, then its own fields, then the amounts in column order,
// so that a typed amount comes before the totals its formulas changed, and both
// backends list one write alike.
int fieldRank(const QString& field)
{
    if (field.isEmpty())
        return 0;
    static const QStringList own = {QStringLiteral("ndate"), QStringLiteral("deptid"), QStringLiteral("bh"), QStringLiteral("name"),
                                    QStringLiteral("staid")};
    // Gives 1 for ndate up to 5 for staid, below the amounts, which start from an offset of 10.
    if (const qsizetype i = own.indexOf(field.toLower()); i >= 0)
        return 1 + int(i);
    bool ok = false;
    // f01 ranks 11 and f30 ranks 40. A name of another length, or one whose last two characters
    // are not a number, leaves ok false and goes to the end with 100.
    const int n = field.size() == 3 && (field[0] == u'f' || field[0] == u'F') ? field.mid(1).toInt(&ok) : 0;
    return ok ? 10 + n : 100;
}
} // namespace

TwqHistoryForm::TwqHistoryForm(pay::ServerConnection* server, HistoryRequest request, QWidget* parent)
    : QDialog(parent), m_request(std::move(request))
{
    setWindowTitle(T(wqtext::kHistoryCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(pay::songTi(13));
    resize(860, 420);

    // Owned by the dialog as its parent and used again for each load; the server connection is
    // only borrowed.
    History = new pay::ClientRowSet(this);
    History->setRemoteServer(server);
    History->setProviderName(QString::fromLatin1(contract::kProviderSql));

    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    layout->addWidget(Label1);
    CheckBox1 = new QCheckBox(T(wqtext::kHistoryWholeMonth), this);
    layout->addWidget(CheckBox1);
    Grid1 = new QTableWidget(0, ColCount, this);
    Grid1->setHorizontalHeaderLabels({T(wqtext::kHistoryTime), T(wqtext::kHistoryUser), T(wqtext::kTitleBH), T(wqtext::kTitleName),
                                      T(wqtext::kHistoryField), T(wqtext::kHistoryOld), T(wqtext::kHistoryNew),
                                      T(wqtext::kHistorySource)});
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->verticalHeader()->hide();
    Grid1->horizontalHeader()->setStretchLastSection(true);
    // Rows as low as the workspace grid's: more of a month's history at a glance.
    Grid1->verticalHeader()->setMinimumSectionSize(1);
    // The minimum is lowered first because Qt does not let the default height go below it.
    Grid1->verticalHeader()->setDefaultSectionSize(Grid1->fontMetrics().height() + 4);
    layout->addWidget(Grid1, 1);
    BitBtn1 = new QPushButton(T(wqtext::kHistoryClose), this);
    BitBtn1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    // Without a saved row there is only the department's month to show.
    if (m_request.key < 0) {
        // Preset before the signal is connected, so this does not start a load of its own ahead of
        // the one at the end of the constructor. The box is then locked, because a row query would
        // have no key to ask for.
        CheckBox1->setChecked(true);
        CheckBox1->setEnabled(false);
    }
    pay::guardedConnect(CheckBox1, &QCheckBox::toggled, this, nullptr, [this] { LoadHistory(); });
    LoadHistory();
}

TwqHistoryForm::~TwqHistoryForm() = default;

// Runs once from the constructor and again on each toggle of the box. Each run closes the row set,
// sets the new query, and refills the grid from nothing.
void TwqHistoryForm::LoadHistory()
{
    const bool month = CheckBox1->isChecked();
    History->close();
    History->setCommandText(month ? HistoryMonthCommand(m_request.year, m_request.month, m_request.deptId)
                                  : HistoryRowCommand(m_request.key));
    Label1->setText(month ? T(wqtext::kHistoryOfMonth).arg(m_request.deptText).arg(m_request.year).arg(m_request.month)
                          : T(wqtext::kHistoryOfRow).arg(m_request.rowText));
    // For a single row these two columns would repeat the same number and name on each line, and
    // the label already shows them.
    Grid1->setColumnHidden(ColBh, !month);
    Grid1->setColumnHidden(ColName, !month);
    // Emptied before the read, so if open throws, the old rows do not stay under the new label.
    Grid1->setRowCount(0);
    History->open();
    const int n = History->recordCount();
    Grid1->setRowCount(n);
    const int fTime = History->fieldIndex(QStringLiteral("changed_at"));
    const int fUser = History->fieldIndex(QStringLiteral("user_name"));
    const int fWs = History->fieldIndex(QStringLiteral("workstation"));
    const int fBh = History->fieldIndex(QStringLiteral("bh"));
    const int fName = History->fieldIndex(QStringLiteral("name"));
    const int fAction = History->fieldIndex(QStringLiteral("action"));
    const int fField = History->fieldIndex(QStringLiteral("field"));
    const int fOld = History->fieldIndex(QStringLiteral("old_value"));
    const int fNew = History->fieldIndex(QStringLiteral("new_value"));
    const int fSource = History->fieldIndex(QStringLiteral("source"));
    const int fKey = History->fieldIndex(QStringLiteral("key"));
    // A column absent from the result reads as an empty text here, so its cells stay blank.
    auto str = [&](int row, int f) { return f < 0 ? QString() : History->valueAt(row, f).toString(); };
    // Newest first as the server sends it; within one write (same time and
    // source) by 编号, and a row's changes in the order of fieldRank.
    std::vector<int> order(static_cast<size_t>(n));
    // Starts as 0, 1, 2 and so on, the server's order. Only these indexes are sorted; the row set
    // itself is left as it came.
    std::iota(order.begin(), order.end(), 0);
    auto sameWrite = [&](int a, int b) {
        return History->valueAt(a, fTime) == History->valueAt(b, fTime) && str(a, fSource) == str(b, fSource);
    };
    auto before = [&](int a, int b) {
        const QString ba = str(a, fBh), bb = str(b, fBh);
        if (ba != bb)
            return ba < bb;
        // Two rows can carry the same number, so the key keeps the changes of one apart from those
        // of the other.
        const qint64 ka = History->valueAt(a, fKey).toLongLong(), kb = History->valueAt(b, fKey).toLongLong();
        if (ka != kb)
            return ka < kb;
        // A typed f03 ranks 13 and a total in f10 ranks 20, so the typed amount is listed first.
        return fieldRank(str(a, fField)) < fieldRank(str(b, fField));
    };
    // Walks the list one write at a time. If rows 0 to 2 share time and source and row 3 differs,
    // the first pass sorts 0 to 2 and the next begins at 3. The writes keep their places, so
    // newest first still holds between them.
    for (int begin = 0; begin < n;) {
        int end = begin + 1;
        while (end < n && sameWrite(order[size_t(begin)], order[size_t(end)]))
            ++end;
        // The stable sort leaves changes that compare equal in the order the server sent them.
        std::stable_sort(order.begin() + begin, order.begin() + end, before);
        begin = end;
    }
    for (int row = 0; row < n; ++row) {
        const int r = order[size_t(row)];
        const QDateTime at = History->valueAt(r, fTime).toDateTime();
        QString user = str(r, fUser);
        // The workstation follows the user in full-width brackets; without one the user stands
        // alone.
        if (const QString ws = str(r, fWs); !ws.isEmpty())
            user += QStringLiteral("（%1）").arg(ws);
        const QString cells[ColCount] = {at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                         user,
                                         str(r, fBh),
                                         str(r, fName),
                                         fieldCaption(str(r, fField), str(r, fAction)),
                                         str(r, fOld),
                                         str(r, fNew),
                                         sourceText(str(r, fSource))};
        for (int c = 0; c < ColCount; ++c) {
            // The grid takes ownership of each item through setItem, so nothing here deletes them.
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == ColOld || c == ColNew)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Grid1->setItem(row, c, item);
        }
    }
    Grid1->resizeColumnsToContents();
    // Sized to its contents while shown, the last column no longer reaches the
    // right edge until the dialog is resized: stretched again.
    QHeaderView* header = Grid1->horizontalHeader();
    header->setStretchLastSection(false);
    header->setStretchLastSection(true);
}

QString TwqHistoryForm::fieldCaption(const QString& field, const QString& action) const
{
    if (field.isEmpty())
        return action == u"I" ? T(wqtext::kHistoryInserted) : action == u"D" ? T(wqtext::kHistoryDeleted) : QString();
    const QString key = field.toUpper();
    // A caption that exists but is empty is passed over, so the fixed names still get their turn.
    if (const auto it = m_request.captions.constFind(key); it != m_request.captions.cend() && !it->isEmpty())
        return *it;
    static const QHash<QString, const char*> fixed = {{QStringLiteral("NDATE"), wqtext::kHistoryDate},
                                                      {QStringLiteral("DEPTID"), wqtext::kHistoryDept},
                                                      {QStringLiteral("BH"), wqtext::kTitleBH},
                                                      {QStringLiteral("NAME"), wqtext::kTitleName},
                                                      {QStringLiteral("STAID"), wqtext::kHistoryStaff}};
    if (const auto it = fixed.constFind(key); it != fixed.cend())
        return T(*it);
    return key;
}

QString TwqHistoryForm::sourceText(const QString& source)
{
    // A procedure is named by the command that calls it.
    static const QHash<QString, const char*> commands = {{QStringLiteral("Wq_InsData"), wqtext::kAddRows},
                                                         {QStringLiteral("Wq_CopyData"), wqtext::kHistoryCopy},
                                                         {QStringLiteral("Wq_SortBH"), wqtext::kRenumber},
                                                         {QStringLiteral("Wq_CountTax"), wqtext::kIncomeTax},
                                                         {QStringLiteral("Wq_SumErp"), wqtext::kPieceRate},
                                                         {QStringLiteral("Wq_CountFormula"), wqtext::kRecomputeFormulas}};
    // The lookup is case-sensitive. A known procedure shows its command caption with its own name
    // in brackets; any other source is shown unchanged.
    if (const auto it = commands.constFind(source); it != commands.cend())
        return QStringLiteral("%1（%2）").arg(T(*it), source);
    return source;
}

// "修改记录": the selected row's history, or the department's month. A read of
// the department like any other: the scope first (the server checks it too).
void TwqeditForm::dxBarButton10Click()
{
    // Comes before anything is collected, so if the check throws, no dialog is built and nothing
    // is read.
    CheckDeptScope();
    HistoryRequest r;
    r.deptId = SelectedDeptId();
    r.deptText = SelectedNodeText();
    r.year = year();
    r.month = month();
    if (wq->active() && !wq->isEmpty()) {
        const QVariant key = wq->value(QString::fromLatin1(pay::kKeyField));
        // Only a key above 0 counts as a saved row. For a null, 0 or negative key r.key stays -1,
        // and the dialog opens locked to the month.
        if (key.isValid() && !key.isNull() && key.toLongLong() > 0)
            r.key = key.toLongLong();
        r.rowText = QStringLiteral("%1 %2").arg(wq->value(QStringLiteral("bh")).toString(), wq->value(QStringLiteral("name")).toString());
    }
    if (stru->active()) {
        const int fname = stru->fieldIndex(QStringLiteral("fname"));
        const int cname = stru->fieldIndex(QStringLiteral("cname"));
        // Trimmed and upper-cased to match the lookup in fieldCaption: a structure row " f01" is
        // stored under F01. If a name occurs twice, the later caption replaces the earlier. With
        // either column missing the loop does not run.
        for (int i = 0; fname >= 0 && cname >= 0 && i < stru->recordCount(); ++i)
            r.captions.insert(stru->valueAt(i, fname).toString().trimmed().toUpper(), stru->valueAt(i, cname).toString());
    }
    // The request is moved into the dialog, so r must not be read after this line. The dialog
    // lives on the stack and goes, with its row set, when the handler returns.
    TwqHistoryForm dialog(wq->remoteServer(), std::move(r), this);
    app()->showModal(&dialog);
}
