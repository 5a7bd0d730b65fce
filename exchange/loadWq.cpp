// The import command (导入[F9]) and its dialog.
#include "loadWq.h"
#include "Texts.h"
#include "backup.h"
#include "exchange.h"
#include "exchangeTexts.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "Dbf.h"
#include "Errors.h"
#include "ExchangeColumns.h"
#include "FileEdit.h"
#include "Money.h"
#include "wqFormulas.h"
#include "Fonts.h"
#include "wqEditFrm.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

namespace {

using pay::T;

std::function<QDate()>& todayFunction()
{
    static std::function<QDate()> f;
    return f;
}

QDate today()
{
    return todayFunction() ? todayFunction()() : QDate::currentDate();
}

} // namespace

void SetImportToday(std::function<QDate()> f)
{
    todayFunction() = std::move(f);
}

QDate ImportRowDate(int year, int month, const QDate& today)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        throw pay::EConvertError(QStringLiteral("%1年%2月不是有效的日期").arg(year).arg(month));
    return QDate(year, month, std::min(today.day(), first.daysInMonth()));
}

// ------------------------------------------------------------------ dialog

TLoadWqForm::TLoadWqForm(pay::Application* owner, QWidget* parent) : pay::Form(owner, parent)
{
    using namespace exchangetext;
    setWindowTitle(T(kImportCaption));
    setFont(pay::songTi(13));

    const ExchangeFilePanel top = BuildExchangeFilePanel(this, T(kImportFile), false, T(kOpenImportDialog), T(kOpenDefault));
    Panel1 = top.panel;
    Label1 = top.label;
    Edit1 = top.file;

    CheckBox1 = new QCheckBox(T(kDeleteFirst), Panel1);
    CheckBox1->setGeometry(88, 48, 290, 22);
    CheckBox1->setChecked(false);

    std::tie(BitBtn1, BitBtn2) = BuildExchangeButtons(this);

    // The same component as the export's: its statement until the import replaces it.
    ADOQuery1.setSql(ExportInsertStatement(QStringLiteral("\"\"")));
    create();
}

void TLoadWqForm::FormCreate() { FitExchangeFileDialog(this, Panel1, BitBtn1); }

void TLoadWqForm::showEvent(QShowEvent* e)
{
    CentreOnDesktop(this);
    pay::Form::showEvent(e);
}

// ------------------------------------------------------------------ command

void RunImport(TwqeditForm& w)
{
    CommitOpenCellEditor(w);
    TLoadWqForm dialog(w.app(), &w);
    if (w.app()->showModal(&dialog) != QDialog::Accepted)
        return;
    bool done = false;
    {
        // The imported rows' totals are recomputed as they are posted; rows
        // whose formulas fail are told once, before the import is reported done.
        FormulaReportScope formulaReport(w.wqFormulas);
        done = ImportRows(dialog, dialog.CheckBox1->isChecked(), w);
    }
    if (done)
        w.app()->messageBox(T(exchangetext::kImportDone));
}

bool ImportRows(TLoadWqForm& dialog, bool deleteFirst, TwqeditForm& w)
{
    using namespace exchangetext;
    pay::ClientRowSet& rows = *w.wq;
    const QString dept = w.SelectedDeptId();
    if (deleteFirst) {
        if (w.app()->messageBox(T(kDeleteAsk), T(kHint), pay::Buttons::YesNo) != pay::Answer::Yes) {
            w.app()->messageBox(T(kImportCancelled));
            pay::Abort();
        }
    }

    const QString name = dialog.Edit1->fileName();
    const TExchangeKind kind = ExchangeKindOfName(name);
    QString folder, table;
    SplitExchangePath(name, folder, table);
    pay::ExchangeDataSet& q = dialog.ADOQuery1;
    q.close();
    q.setConnectionString(ExchangeConnectionString(kind, folder, table));
    q.clearSql();
    q.addSqlLine(QStringLiteral("select * from ") + ExchangeQuotedTable(ExchangeSqlTable(kind, table)));

    try {
        q.open();
        const QDateTime date(ImportRowDate(w.year(), w.month(), today()), QTime(0, 0));
        // Source columns found once; a missing one fails at the first taken row, naming it.
        const QStringList& cols = pay::exchangeColumns();
        QVector<int> target;
        for (const QString& c : cols)
            target << rows.fieldByName(c).index();
        int deptCol = q.fieldIndex(QStringLiteral("deptid"));
        auto source = [&](int i) {
            const int c = q.fieldIndex(cols[i]);
            if (c < 0)
                q.value(cols[i]); // raises the error that names the column
            return c;
        };
        // Amounts go into Float fields as the doubles the file holds; another
        // field, or a value that is no number, converts from the variant.
        QVector<char> isAmount(cols.size(), 0);
        for (int i = 5; i < cols.size(); ++i)
            isAmount[i] = rows.fieldDefs()[target[i]].type == pay::FieldType::Float;
        QVector<int> from;
        bool mapped = false;
        // Texts and amounts are read without their variants; each text into a
        // buffer of its own.
        auto taken = [&](QString& deptText) {
            if (deptCol < 0)
                q.value(QStringLiteral("deptid")); // raises the error that names the column
            if (!q.readText(deptCol, deptText) || !deptText.startsWith(dept))
                return false;
            if (!mapped) {
                for (int i = 1; i < cols.size(); ++i)
                    from << source(i);
                mapped = true;
            }
            return true;
        };
        QString deptText;
        QString texts[3]; // bh, staid, name: read in one call
        std::vector<pay::ExchangeNumber> amounts(size_t(cols.size() - 5));
        auto readTexts = [&] { q.readTexts(from.constData() + 1, 3, texts); };
        auto readAmounts = [&] { q.numbers(from.constData() + 4, int(amounts.size()), amounts.data()); };
        // Every value is converted as the field will convert it and every amount
        // checked before the first row changes (and before the department's rows
        // are deleted): a value the row set refuses or an amount the server could
        // not store refuses the whole import. A workbook read as a stream that
        // meets a cell of a row it has passed is read again whole (its columns
        // too): the check then goes over every row again.
        int external = 0;
        for (int pass = 0; pass == 0 || q.rowsReadAgain(); ++pass) {
            if (pass > 0) { // the columns again, as the workbook read whole names them
                external = 0;
                deptCol = q.fieldIndex(QStringLiteral("deptid"));
                from.clear();
                mapped = false;
            }
            for (q.first(); !q.eof(); q.next()) {
                ++external;
                if (!taken(deptText))
                    continue;
                readTexts();
                for (int i = 2; i <= 4; ++i)
                    rows.checkValue(target[i], texts[i - 2].trimmed());
                readAmounts();
                for (int i = 5; i < cols.size(); ++i) {
                    const pay::ExchangeNumber& n = amounts[size_t(i - 5)];
                    std::optional<double> amount;
                    if (n.kind == pay::ExchangeNumber::NotNumber || !isAmount[i])
                        amount = rows.amountOf(target[i], q.value(from[i - 1]));
                    else if (n.kind != pay::ExchangeNumber::Null)
                        amount = n.toDouble();
                    if (amount && !pay::isStorableAmount(*amount))
                        throw pay::EDatabaseError(T(kImportAmountOutOfRange)
                                                      .arg(external)
                                                      .arg(rows.fieldDefs()[target[i]].name, pay::amountText(*amount)));
                }
            }
        }
        if (deleteFirst) {
            rows.post();
            while (rows.active() && !rows.isEmpty()) {
                rows.first();
                rows.deleteRecord(); // through the row-change guard
            }
        }
        for (q.first(); !q.eof(); q.next()) {
            if (!taken(deptText))
                continue;
            rows.append(); // completes the row appended before
            rows.setValue(target[0], date);
            rows.setValue(target[1], deptText.trimmed());
            readTexts();
            for (int i = 2; i <= 4; ++i) // bh, staid, name: as text, blanks removed; the field converts
                rows.setValue(target[i], texts[i - 2].trimmed());
            readAmounts();
            for (int i = 5; i < cols.size(); ++i) {
                const pay::ExchangeNumber& n = amounts[size_t(i - 5)];
                if (n.kind == pay::ExchangeNumber::NotNumber || !isAmount[i])
                    rows.setValue(target[i], q.value(from[i - 1]));
                else
                    rows.setValue(target[i], n.kind == pay::ExchangeNumber::Null ? QVariant() : QVariant(n.toDouble()));
            }
        }
        rows.post();
        q.close();
        return true;
    } catch (const pay::EAbort&) {
        if (rows.state() == pay::ClientRowSet::State::Insert)
            rows.cancel();
        throw; // a refusal of the row-change guard has shown its own message
    } catch (const std::exception& e) {
        if (rows.state() == pay::ClientRowSet::State::Insert)
            rows.cancel(); // the row whose filling failed is dropped; the rows before it stay
        w.app()->messageBox(QString::fromUtf8(e.what()), T(kError), pay::Buttons::Ok);
        return false;
    }
}
