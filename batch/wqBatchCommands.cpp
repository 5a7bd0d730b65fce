// The server batch commands of the workspace window: each sends one
// stored-procedure call on SQLEX for the selected department and period and
// reloads the rows. A failed call ends the command before the reload.
#include "wqEditFrm.h"
#include "Texts.h"
#include "batchTexts.h"
#include "seletemonth.h"
#include "wqBatch.h"
#include "wqFormulas.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "Errors.h"

namespace {

using pay::T;

// The reload at the end drops whatever is not saved: refuse before anything is
// asked or sent, as the tree does for a department change.
void RequireSaved(TwqeditForm& w)
{
    if (!w.hasPendingChanges())
        return;
    w.app()->messageBox(T(batchtext::kSaveFirst), T(batchtext::kHint));
    pay::Abort();
}

void Confirm(TwqeditForm& w, const char* text)
{
    if (w.app()->confirm(T(text)) != pay::Answer::Yes)
        pay::Abort();
}

QString Period(const TwqeditForm& w) { return PeriodDateText(w.year(), w.month()); }

void Execute(pay::ClientRowSet* channel, const QString& command)
{
    channel->close();
    channel->setCommandText(command);
    channel->execute();
}

} // namespace

void TwqeditForm::dxBarButton1Click()
{
    RequireSaved(*this);
    CheckDeptScope();
    Confirm(*this, batchtext::kAddRowsAsk);
    pay::ProgressScope progress(ProgressBar1, 100); // position 0, hidden again however this ends
    progress.setPosition(10);
    SQLEX->close();
    SQLEX->setCommandText(AddRowsCommand(SelectedDeptId(), Period(*this)));
    SQLEX->open();
    progress.setPosition(70);
    if (SQLEX->fieldCount() == 0) {
        SQLEX->close();
        throw pay::EServerError(T(batchtext::kNoAddResult));
    }
    // No row: the count reads as empty.
    const QString count = SQLEX->isEmpty() ? QString() : SQLEX->valueAt(0, 0).toString();
    const QString report = T(batchtext::kAddedBefore) + count + T(batchtext::kAddedAfter);
    SQLEX->close();
    progress.setPosition(90);
    app()->messageBox(report, T(batchtext::kHint));
    progress.setPosition(100);
    LoadSalaryRows();
}

void TwqeditForm::ActInsertExecute()
{
    RequireSaved(*this);
    CheckDeptScope();
    Confirm(*this, batchtext::kCopyAsk);
    pay::ProgressScope progress(ProgressBar1, 100);
    progress.setPosition(10);
    Execute(SQLEX, CopyDataCommand(SelectedDeptId(), Period(*this)));
    progress.setPosition(100);
    LoadSalaryRows();
}

void TwqeditForm::dxBarButton4Click()
{
    RequireSaved(*this);
    CheckFullAccess();
    Confirm(*this, batchtext::kRenumberAsk);
    Execute(SQLEX, RenumberCommand(SelectedDeptId(), Period(*this)));
    LoadSalaryRows();
}

void TwqeditForm::dxBarButton5Click()
{
    RequireSaved(*this);
    CheckDeptScope();
    if (currentColumnReadOnly()) {
        app()->messageBox(T(batchtext::kReadOnlyColumn), T(batchtext::kWarning));
        pay::Abort();
    }
    const QString ask = T(batchtext::kTaxAskBefore) + currentColumnTitle() + T(batchtext::kColumnAskAfter);
    if (app()->messageBox(ask, T(batchtext::kAskCaption), pay::Buttons::YesNo) != pay::Answer::Yes)
        pay::Abort();
    Execute(SQLEX, IncomeTaxCommand(currentColumnField(), SelectedDeptId(), Period(*this)));
    LoadSalaryRows();
}

void TwqeditForm::dxBarButton8Click()
{
    RequireSaved(*this);
    CheckFullAccess();
    int y = year();
    int m = month();
    PreviousMonth(y, m);
    // The prompt names the grid's column; which column gets the amounts is the server's rule.
    const QString prompt = T(batchtext::kPieceRateAskBefore) + currentColumnTitle() + T(batchtext::kColumnAskAfter);
    if (!SelectMonth(prompt, y, m, this, app()))
        pay::Abort();
    Execute(SQLEX, PieceRateCommand(SelectedDeptId(), Period(*this), y, m));
    LoadSalaryRows();
}

void TwqeditForm::dxBarButton9Click()
{
    RequireSaved(*this);
    CheckDeptScope();
    Confirm(*this, batchtext::kRecomputeAsk);
    QStringList failed;
    {
        pay::ProgressScope progress(ProgressBar1, 100);
        progress.setPosition(10);
        SQLEX->close();
        SQLEX->setCommandText(RecomputeFormulasCommand(SelectedDeptId(), Period(*this)));
        SQLEX->open();
        progress.setPosition(90);
        if (SQLEX->fieldCount() < 2 || SQLEX->isEmpty()) {
            SQLEX->close();
            throw pay::EServerError(T(batchtext::kNoRecomputeResult));
        }
        const QString list = SQLEX->valueAt(0, 1).toString();
        if (!list.isEmpty())
            failed = list.split(QStringLiteral(", "));
        SQLEX->close();
        progress.setPosition(100);
        LoadSalaryRows();
    }
    // The rows whose formulas failed keep their values; the user learns which.
    if (!failed.isEmpty())
        app()->messageBox(FormulaFailureReport(failed), T(batchtext::kHint));
}
