// The export command (导出[F8]) and its dialog.
#include "backup.h"
#include "Texts.h"
#include "exchangeTexts.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "Errors.h"
#include "ExchangeColumns.h"
#include "FileEdit.h"
#include "Fonts.h"
#include "HostContext.h"
#include "Money.h"
#include "wqEditFrm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using pay::T;

// QFile and rename() get paths with forward slashes. SplitExchangePath(), the connection string
// and the messages about the target keep the path as it was entered.
QString localPath(QString p)
{
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

void CentreOnDesktop(QWidget* dialog)
{
    // A dialog without a screen of its own takes the primary one; with no screen at all it stays
    // where it is.
    if (QScreen* s = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen()) {
        // The frame's rectangle is used because move() places a window by its frame, title bar
        // included.
        QRect r = dialog->frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        dialog->move(r.topLeft());
    }
}

// Every widget is a child of the dialog or of the panel, so Qt deletes them with the dialog and
// the returned struct owns nothing. The first row ends at y = 36 in a panel 84 high, which leaves
// the caller room for a second row (the export puts its type list at y = 46).
ExchangeFilePanel BuildExchangeFilePanel(QDialog* dialog, const QString& label, bool save, const QString& chooserCaption,
                                         const QString& defaultName)
{
    using namespace exchangetext;
    ExchangeFilePanel p{};
    p.panel = new QFrame(dialog);
    p.panel->setFrameShape(QFrame::StyledPanel);
    p.panel->setGeometry(8, 8, 392, 84);
    p.label = new QLabel(label, p.panel);
    p.label->setGeometry(14, 15, 70, 20);
    p.file = new pay::FileEdit(save ? pay::FileEdit::Save : pay::FileEdit::Open, p.panel);
    p.file->setGeometry(88, 12, 290, 24);
    p.file->setDialogCaption(chooserCaption);
    p.file->setFilter(T(kOpenFilter));
    p.file->setFileName(ExchangeDefaultName(defaultName));
    p.label->setBuddy(p.file->lineEdit());
    return p;
}

// The positions follow the panel's: it ends at y = 8 + 84 = 92 and the buttons start at 100;
// Cancel ends at x = 320 + 80 = 400, as the panel does (8 + 392).
std::pair<QPushButton*, QPushButton*> BuildExchangeButtons(QDialog* dialog)
{
    using namespace exchangetext;
    auto* ok = new QPushButton(T(kOk), dialog);
    ok->setGeometry(232, 100, 80, 26);
    ok->setDefault(true);
    auto* cancel = new QPushButton(T(kCancel), dialog);
    cancel->setGeometry(320, 100, 80, 26);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {ok, cancel};
}

// Both geometries must be set before the call. With the values above the width is 2 * 8 + 392 + 5
// = 413 and the height 100 + 26 + 8 + 26 = 160.
void FitExchangeFileDialog(QDialog* dialog, const QFrame* panel, const QPushButton* ok)
{
    const QRect p = panel->geometry();
    const QRect b = ok->geometry();
    dialog->setFixedSize(2 * p.left() + p.width() + 5, b.top() + b.height() + p.top() + 26);
}

void CommitOpenCellEditor(TwqeditForm& w)
{
    // The editor, if any, has the focus inside one of the grid's views (the
    // frozen columns are a view of their own).
    QWidget* focus = QApplication::focusWidget();
    // The walk starts at the parent because the focused widget is the editor itself. Without a
    // focused widget the loop does not run.
    for (QWidget* p = focus ? focus->parentWidget() : nullptr; p; p = p->parentWidget()) {
        auto* view = qobject_cast<QAbstractItemView*>(p);
        if (view == nullptr)
            continue;
        // commitData is a protected slot of the view, hence the call by name. The direct
        // connection has it finished before this function returns.
        if (view == w.DBGridEh1 || w.DBGridEh1->isAncestorOf(view))
            QMetaObject::invokeMethod(view, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, focus));
        // The innermost view decides: one outside the grid is left alone, and no outer view is
        // tried.
        return;
    }
}

// ------------------------------------------------------------------ dialog

TBackUpForm::TBackUpForm(pay::Application* owner, QWidget* parent) : pay::Form(owner, parent)
{
    using namespace exchangetext;
    setWindowTitle(T(kExportCaption));
    setFont(pay::songTi(13));

    const ExchangeFilePanel top = BuildExchangeFilePanel(this, T(kExportTo), true, T(kSaveDialog), T(kExportDefault));
    Panel1 = top.panel;
    Label1 = top.label;
    edit1 = top.file;

    Label2 = new QLabel(T(kExportType), Panel1);
    Label2->setGeometry(14, 49, 70, 20);
    ComboBox1 = new QComboBox(Panel1);
    // The order is fixed: RunExport() and ComboBox1Change() take index 0 as DBF and any other as
    // the workbook.
    ComboBox1->addItems({T(kTypeDbf), T(kTypeXls)});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(88, 46, 290, 24);
    Label2->setBuddy(ComboBox1);

    std::tie(BitBtn1, BitBtn2) = BuildExchangeButtons(this);

    // Only a choice of the user changes the name, not the list's own start.
    connectGuarded(ComboBox1, &QComboBox::activated, [this] { ComboBox1Change(); });

    // The table name is only a placeholder here; ExportRows() puts the real one in before the
    // statement runs.
    ADOQuery1.setSql(ExportInsertStatement(QStringLiteral("\"\"")));
    create();
}

void TBackUpForm::FormCreate() { FitExchangeFileDialog(this, Panel1, BitBtn1); }

void TBackUpForm::showEvent(QShowEvent* e)
{
    CentreOnDesktop(this);
    pay::Form::showEvent(e);
}

void TBackUpForm::ComboBox1Change()
{
    using namespace exchangetext;
    edit1->setFileName(ExchangeDefaultName(T(ComboBox1->currentIndex() == 0 ? kExportDbfDefault : kExportXlsDefault)));
}

// ------------------------------------------------------------------ command

QStringList ExportInsertStatement(const QString& table)
{
    const QStringList& cols = pay::exchangeColumns();
    QStringList params;
    // The parameters stand in column order, so ExportRows() can set them by position. Columns A
    // and B would give "(A,B)" and "values (:A,:B)".
    for (const QString& c : cols)
        params << QLatin1Char(':') + c;
    return {QStringLiteral("insert into"), table, QLatin1Char('(') + cols.join(QLatin1Char(',')) + QLatin1Char(')'),
            QStringLiteral("values (") + params.join(QLatin1Char(',')) + QLatin1Char(')')};
}

QString ExportTemplatePath(const TwqeditForm& w, TExchangeKind kind)
{
    using namespace exchangetext;
    // Nothing is put between SubDir and the template's name, so any separator needed there must
    // come from one of the two.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + localPath(hostctx::SubDir(w.context()))
        + T(kind == ekDbf ? kTemplateDat : kTemplateDax);
}

void RunExport(TwqeditForm& w)
{
    // This must precede the dialog: the open editor is found by its focus, which a modal dialog
    // takes away.
    CommitOpenCellEditor(w);
    TBackUpForm dialog(w.app(), &w);
    if (w.app()->showModal(&dialog) != QDialog::Accepted)
        return;
    // The list alone decides the format; the extension of the entered name is not consulted.
    const TExchangeKind kind = dialog.ComboBox1->currentIndex() == 0 ? ekDbf : ekXls;
    if (ExportRows(dialog, kind, w))
        w.app()->messageBox(T(exchangetext::kExportDone));
}

bool ExportRows(TBackUpForm& dialog, TExchangeKind kind, TwqeditForm& w)
{
    const QString target = dialog.edit1->fileName();
    QString folder, table;
    SplitExchangePath(target, folder, table);
    const QString targetPath = localPath(target);
    const QString dir = folder.isEmpty() ? QStringLiteral(".") : localPath(folder);

    // The template first: nothing on disk changes when it is missing.
    const QString templatePath = ExportTemplatePath(w, kind);
    QByteArray templateBytes;
    {
        QFile f(templatePath);
        if (!f.open(QIODevice::ReadOnly))
            throw pay::Exception(QStringLiteral("不能读取模板文件 %1: %2").arg(templatePath, f.errorString()));
        templateBytes = f.readAll();
    }
    const QFileInfo targetInfo(targetPath);
    // On Unix, rename() asks for write permission on the folder, not on the file it replaces, so a
    // read-only target has to be refused here.
    if (targetInfo.isDir() || (targetInfo.exists() && !targetInfo.isWritable()))
        throw pay::Exception(QStringLiteral("不能写入文件 %1: 文件是只读的或是一个目录").arg(target));

    // The copy of the template beside the target, under a table name of its own.
    const QString tempTable = QStringLiteral("~wq") + QString::number(QRandomGenerator::global()->generate64(), 16);
    // Being in the target's folder keeps the final rename within one file system.
    const QString tempPath = dir + QLatin1Char('/') + tempTable + (kind == ekDbf ? QStringLiteral(".dbf") : QStringLiteral(".xls"));
    {
        QFile f(tempPath);
        // NewOnly refuses a name already in use instead of overwriting that file, and flush()
        // brings out a write error while it can still be reported.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(templateBytes) != templateBytes.size()
            || !f.flush())
            throw pay::Exception(QStringLiteral("不能创建文件 %1: %2").arg(target, f.errorString()));
    }

    pay::ExchangeDataSet& q = dialog.ADOQuery1;
    try {
        q.close();
        q.setConnectionString(ExchangeConnectionString(kind, folder.isEmpty() ? QStringLiteral("./") : folder, tempTable));
        q.replaceSqlLine(1, ExchangeQuotedTable(ExchangeSqlTable(kind, tempTable)));

        pay::ClientRowSet& rows = *w.wq;
        const QStringList& cols = pay::exchangeColumns();
        // (Vectors of the standard library: their element access checks for no sharing.)
        std::vector<int> fields;
        std::vector<pay::FieldType> types;
        for (const QString& c : cols) {
            // Names are resolved once, before the first row, so a missing field stops the export
            // before any insert.
            const int f = rows.fieldByName(c).index(); // the data layer's error names a missing field
            fields.push_back(f);
            types.push_back(rows.fieldDefs()[f].type);
        }
        rows.first(); // completes an edit in progress
        const int n = rows.recordCount();
        rows.disableControls();
        struct Resume {
            // The destructor enables the controls again on success and on an exception alike. It
            // runs at the end of the try block, after the cursor's last move and before any catch
            // code.
            pay::ClientRowSet& r;
            ~Resume() { r.enableControls(); }
        } resume{rows};
        for (int r = 0; r < n; ++r) {
            for (int i = 0; i < int(fields.size()); ++i) {
                // Amounts and texts go as what they are, the rest as variants.
                const pay::FieldType t = types[i];
                // Null is tested before the typed reads of texts and amounts. An amount of 12.34
                // goes as 1234 cents when quickCents() accepts it, else as a rounded double.
                if (t != pay::FieldType::Float && t != pay::FieldType::String)
                    q.setParam(i, rows.valueAt(r, fields[i]));
                else if (rows.isNullAt(r, fields[i]))
                    q.setParam(i, QVariant());
                else if (t == pay::FieldType::String)
                    q.setParamText(i, rows.stringAt(r, fields[i]));
                else if (qint64 cents; pay::quickCents(rows.floatAt(r, fields[i]), cents))
                    q.setParamCents(i, cents); // two decimals, rounded as everywhere else
                else
                    q.setParamNumber(i, pay::roundCents(rows.floatAt(r, fields[i])));
            }
            // Every parameter is set again for each row, so no value carries over from the row
            // before.
            q.execSql();
        }
        // With no rows the cursor stays put, and the target still becomes a copy of the template.
        if (n > 0)
            rows.last(); // the cursor ends on the last row, as a walk leaves it
        // Closing inside the try block means that an error raised here also discards the copy and
        // leaves the target untouched.
        q.close(); // the rows reach the file
    } catch (...) {
        // An error while dropping the connection is swallowed, so that the copy is still removed
        // and the first error is the one rethrown.
        try {
            q.setConnectionString(QString()); // drops what was not written
        } catch (...) {
        }
        QFile::remove(tempPath);
        throw;
    }
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(targetPath).constData()) != 0) {
        // The text is taken before remove(), whose own system calls may change errno.
        const QString why = systemError();
        QFile::remove(tempPath);
        throw pay::Exception(QStringLiteral("不能写入文件 %1: %2").arg(target, why));
    }
    return true;
}
