// The replace-from-file command (从外部文件导入字段数据) and its dialog.
#include "Oreplace.h"
#include "Texts.h"
#include "backup.h"
#include "exchange.h"
#include "exchangeTexts.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "Errors.h"
#include "FileEdit.h"
#include "Fonts.h"
#include "Money.h"
#include "RegionalSettings.h"
#include "myproc.h"
#include "wqEditFrm.h"
#include "wqFormulas.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

using pay::T;

} // namespace

// Fills one column of the salary rows with values looked up in an external table. The form only
// gathers the choices; RunExternalReplace shows it, opens the source through its ADOTable1 and
// goes over the rows twice. The first pass checks the amounts without changing anything, the
// second edits and posts each row whose link value is found and lists the others by name in
// ListBox1. Both passes must build the link text alike, or the check would not cover what is
// written. The constructor creates Panel1 and BitBtn1 before create(), since FormCreate measures
// them.
TORrplaceForm::TORrplaceForm(pay::Application* owner, QWidget* parent) : pay::Form(owner, parent)
{
    using namespace exchangetext;
    setWindowTitle(T(kReplaceCaption));
    setFont(pay::songTi(13));

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setGeometry(8, 8, 420, 300);

    // Returns the label so that the caller can set its buddy. The 3 pixels centre text 20 high
    // beside a field 24 high.
    auto label = [this](const char* text, int y) {
        auto* l = new QLabel(T(text), Panel1);
        l->setGeometry(14, y + 3, 120, 20);
        return l;
    };
    label(kTargetLabel, 12);
    Label1 = new QLabel(Panel1);
    Label1->setGeometry(138, 12, 268, 24);
    QFont bold = pay::songTi(15);
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setStyleSheet(QStringLiteral("color: red"));

    QLabel* l2 = label(kSourceFileLabel, 44);
    LMDFileOpenEdit1 = new pay::FileEdit(pay::FileEdit::Open, Panel1);
    LMDFileOpenEdit1->setGeometry(138, 44, 268, 24);
    LMDFileOpenEdit1->setDialogCaption(T(kOpenSourceDialog));
    LMDFileOpenEdit1->setFilter(T(kOpenFilter));
    LMDFileOpenEdit1->setFileName(ExchangeDefaultName(T(kOpenDefault)));
    l2->setBuddy(LMDFileOpenEdit1->lineEdit());

    QLabel* l3 = label(kSourceLinkLabel, 76);
    Edit2 = new QLineEdit(T(kDefaultLink), Panel1);
    Edit2->setGeometry(138, 76, 268, 24);
    l3->setBuddy(Edit2);

    QLabel* l4 = label(kSourceFieldLabel, 108);
    Edit3 = new QLineEdit(Panel1);
    Edit3->setGeometry(138, 108, 268, 24);
    l4->setBuddy(Edit3);

    QLabel* l5 = label(kTargetLinkLabel, 140);
    ComboBox1 = new QComboBox(Panel1);
    // The chosen entry's text is later used as a field name of the row set, so each entry must
    // name a real field.
    for (const char* e : kTargetLinks)
        ComboBox1->addItem(T(e));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(138, 140, 268, 24);
    l5->setBuddy(ComboBox1);

    label(kNotFoundLabel, 172);
    ListBox1 = new QListWidget(Panel1);
    ListBox1->setGeometry(138, 172, 268, 116);

    BitBtn1 = new QPushButton(T(kReplaceButton), this);
    BitBtn1->setGeometry(260, 316, 80, 26);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(T(kQuitButton), this);
    BitBtn2->setGeometry(348, 316, 80, 26);
    // Accepting only ends the modal showing; the replace itself runs in RunExternalReplace
    // afterwards.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connectGuarded(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
    create();
}

void TORrplaceForm::FormCreate()
{
    // With the panel at 8, 8 and 420 wide, and the button at 316 and 26 high, this gives 441 by
    // 376.
    const QRect p = Panel1->geometry();
    const QRect ok = BitBtn1->geometry();
    setFixedSize(2 * p.left() + p.width() + 5, ok.top() + ok.height() + p.top() + 26);
}

void TORrplaceForm::showEvent(QShowEvent* e)
{
    // Runs at each showing, so the dialog is centred again when it returns for work and for the
    // report.
    CentreOnDesktop(this);
    pay::Form::showEvent(e);
}

void TORrplaceForm::BitBtn2Click() { reject(); }

void RunExternalReplace(TwqeditForm& w)
{
    using namespace exchangetext;
    pay::ClientRowSet& rows = *w.wq;
    TORrplaceForm dialog(w.app(), &w);
    // The field name goes between brackets because BracketName reads the target back from this
    // text below.
    dialog.Label1->setText(QLatin1Char('[') + w.currentColumnField() + QLatin1Char(']') + w.currentColumnTitle());
    if (w.app()->showModal(&dialog) != QDialog::Accepted)
        return;

    // Each posted row's totals are recomputed; their failures are told once, at the end.
    FormulaReportScope formulaReport(w.wqFormulas);
    // Working: on top, the button disabled and showing names, the progress item up.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.BitBtn1->setEnabled(false);
    // Opening the source counts as 10 steps and each row as one: 3 rows give a maximum of 13, and
    // the walk ends at 10 + 3.
    pay::ProgressScope progress(w.ProgressBar1, (rows.active() ? rows.recordCount() : 0) + 10);
    progress.setPosition(0);
    // Shown without a modal loop so that the walk can go on behind it. Changing a window flag
    // hides a Qt window, so this call is needed in any case.
    dialog.show();

    const QString target = BracketName(dialog.Label1->text());
    const QString name = dialog.LMDFileOpenEdit1->fileName();
    const TExchangeKind kind = ExchangeKindOfName(name);
    QString folder, table;
    SplitExchangePath(name, folder, table);
    pay::ExchangeDataSet& ext = dialog.ADOTable1;
    ext.close();
    ext.setConnectionString(ExchangeConnectionString(kind, folder, table));
    ext.setTableName(ExchangeSqlTable(kind, table));
    try {
        ext.open();
    } catch (const pay::EAbort&) {
        // Caught ahead of the general handler, so an abort passes on without an error message.
        throw;
    } catch (const std::exception& e) {
        dialog.close();
        w.app()->messageBox(QLatin1Char('[') + name + QLatin1Char(']') + QString::fromUtf8(e.what()), T(kOpenError),
                            pay::Buttons::Ok);
        pay::Abort();
    }
    progress.setPosition(10);

    const QString targetLink = dialog.ComboBox1->currentText();
    const QString sourceLink = dialog.Edit2->text();
    const QString sourceField = dialog.Edit3->text();
    int position = 10;
    QElapsedTimer sincePaint;
    sincePaint.start();
    auto paint = [&](bool now) {
        // The clerk watches the names go by; a repaint per row would cost more than the work.
        if (now || sincePaint.elapsed() >= 40) {
            // repaint() draws at once; update() would wait for the event loop, which does not run
            // during the walk.
            dialog.repaint();
            sincePaint.restart();
        }
    };
    try {
        // Every value the walk would put into the column is checked first: an amount
        // the server could not store refuses the whole replace before a row changes.
        if (rows.active() && !rows.isEmpty()) {
            const int targetField = rows.fieldByName(target).index();
            // bh and name serve only the message, so a negative index is accepted and leaves that
            // part empty. The target and link fields are looked up through fieldByName instead.
            const int bhField = rows.fieldIndex(QStringLiteral("bh"));
            const int nameField = rows.fieldIndex(QStringLiteral("name"));
            const int linkField = rows.fieldByName(targetLink).index();
            const bool linkIsAmount = rows.fieldDefs()[linkField].type == pay::FieldType::Float;
            // Reads by row number through valueAt, without the first() and next() the walk uses.
            for (int r = 0; r < rows.recordCount(); ++r) {
                const QVariant v = rows.valueAt(r, linkField); // read as the walk reads it (Field::asString)
                // A missing value gives an empty link, and an amount is written in the regional
                // format. Any difference from asString could find another source row than the walk
                // does, or none.
                const QString link = !v.isValid() ? QString()
                                     : linkIsAmount ? pay::RegionalSettings::instance().floatToText(v.toDouble())
                                                    : v.toString();
                // The walk leaves a row without a match unchanged, so there is nothing to check. A
                // match also sets the source row that ext.value reads next.
                if (!ext.locate(sourceLink, link))
                    continue;
                // An empty result means there is no amount to test, and the row passes.
                const std::optional<double> amount = rows.amountOf(targetField, ext.value(sourceField));
                if (amount && !pay::isStorableAmount(*amount)) {
                    // Closed before the message, which this window, kept on top, could otherwise
                    // cover.
                    dialog.close();
                    ext.close();
                    w.app()->messageBox(T(kRowAmountOutOfRange)
                                            .arg(bhField < 0 ? QString() : rows.valueAt(r, bhField).toString().trimmed(),
                                                 nameField < 0 ? QString() : rows.valueAt(r, nameField).toString().trimmed(),
                                                 rows.fieldDefs()[targetField].name, pay::amountText(*amount)),
                                        T(kWarning));
                    pay::Abort();
                }
            }
        }
        if (rows.active() && !rows.isEmpty()) {
            rows.first();
            const int nameField = rows.fieldIndex(QStringLiteral("name"));
            while (!rows.eof()) {
                const QString rowName = nameField < 0 ? QString() : rows.value(nameField).toString();
                dialog.BitBtn1->setText(rowName);
                paint(false);
                const QString link = rows.fieldByName(targetLink).asString();
                // The external link column is indexed on the first lookup: the
                // first row of a value wins, and each later lookup costs O(1).
                if (ext.locate(sourceLink, link)) {
                    rows.edit(); // the row-change guard
                    rows.setValue(target, ext.value(sourceField));
                    rows.post();
                } else {
                    dialog.ListBox1->addItem(rowName);
                    // Forced, so that a name just added to the list shows without waiting out the
                    // 40 ms.
                    paint(true);
                }
                progress.setPosition(++position);
                rows.next();
            }
        }
    } catch (...) {
        if (rows.state() == pay::ClientRowSet::State::Edit)
            rows.cancel(); // the row that failed keeps its value; the rows before it stay changed
        // The dialog must not stay on top while the error travels up to the caller.
        dialog.close();
        throw;
    }
    // The source is released before the clerk starts reading the list, which may take any length
    // of time.
    ext.close();

    // Reporting: modal again so the clerk reads the list; the button stays as it is.
    dialog.close();
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // progress and formulaReport stay alive until the clerk closes the list, as they end only when
    // the function returns.
    w.app()->showModal(&dialog);
}
