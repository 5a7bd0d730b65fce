// The server batch commands of the workspace window: each sends one
// stored-procedure call on SQLEX for the selected department and period and
// reloads the rows, all through RunBatchCommand.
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

#include <functional>
#include <optional>

namespace {

using pay::T;

// One server batch command: what it checks, how it asks, and what it sends.
struct BatchCommand {
    // The user's right and the command's own refusals; each ends in a silent abort.
    std::function<void()> check;
    // Asks the user; false (declined) ends the command without a word.
    std::function<bool()> confirm;
    // Sends the call; `progress` is null for the commands that show none. What it
    // returns is reported after the reload (empty: nothing).
    std::function<QString(pay::ProgressScope* progress)> execute;
    bool showsProgress = false;
    // The call writes amounts: after the reload, the rows whose formula columns
    // could not be computed (and so kept their values) are told, once, by 编号.
    bool writesAmounts = true;
};

// The one sequence of every batch command: require saved, check, confirm,
// execute, reload. The reload at the end drops whatever is not saved, so unsaved
// changes refuse the command before anything is asked or sent, as the tree does
// for a department change. A failed call ends the command before the reload.
void RunBatchCommand(TwqeditForm& w, const BatchCommand& c)
{
    if (w.hasPendingChanges()) {
        w.app()->messageBox(T(batchtext::kSaveFirst), T(batchtext::kHint));
        pay::Abort();
    }
    c.check();
    if (!c.confirm())
        pay::Abort();
    QString report;
    {
        std::optional<pay::ProgressScope> progress; // position 0, hidden again however this ends
        if (c.showsProgress) {
            progress.emplace(w.ProgressBar1, 100);
            progress->setPosition(10);
        }
        report = c.execute(progress ? &*progress : nullptr);
        if (progress)
            progress->setPosition(100);
        w.LoadSalaryRows();
    }
    if (report.isEmpty() && c.writesAmounts) {
        const QStringList failed = w.wqFormulas->failingRows(*w.wq);
        if (!failed.isEmpty())
            report = FormulaFailureReport(failed);
    }
    if (!report.isEmpty())
        w.app()->messageBox(report, T(batchtext::kHint));
}

std::function<bool()> Confirm(TwqeditForm& w, const char* text)
{
    return [&w, text] { return w.app()->confirm(T(text)) == pay::Answer::Yes; };
}

QString Period(const TwqeditForm& w) { return PeriodDateText(w.year(), w.month()); }

// A call that returns nothing.
QString Execute(pay::ClientRowSet* channel, const QString& command)
{
    channel->close();
    channel->setCommandText(command);
    channel->execute();
    return QString();
}

} // namespace

void TwqeditForm::dxBarButton1Click()
{
    RunBatchCommand(*this, {
        .check = [this] { CheckDeptScope(); },
        .confirm = Confirm(*this, batchtext::kAddRowsAsk),
        .execute = [this](pay::ProgressScope* progress) {
            SQLEX->close();
            SQLEX->setCommandText(AddRowsCommand(SelectedDeptId(), Period(*this)));
            SQLEX->open();
            progress->setPosition(70);
            if (SQLEX->fieldCount() == 0) {
                SQLEX->close();
                throw pay::EServerError(T(batchtext::kNoAddResult));
            }
            // No row: the count reads as empty.
            const QString count = SQLEX->isEmpty() ? QString() : SQLEX->valueAt(0, 0).toString();
            const QString report = T(batchtext::kAddedBefore) + count + T(batchtext::kAddedAfter);
            SQLEX->close();
            progress->setPosition(90);
            // The count is told before the rows come back.
            app()->messageBox(report, T(batchtext::kHint));
            return QString();
        },
        .showsProgress = true,
    });
}

void TwqeditForm::ActInsertExecute()
{
    RunBatchCommand(*this, {
        .check = [this] { CheckDeptScope(); },
        .confirm = Confirm(*this, batchtext::kCopyAsk),
        .execute = [this](pay::ProgressScope*) { return Execute(SQLEX, CopyDataCommand(SelectedDeptId(), Period(*this))); },
        .showsProgress = true,
    });
}

void TwqeditForm::dxBarButton4Click()
{
    RunBatchCommand(*this, {
        .check = [this] { CheckFullAccess(); },
        .confirm = Confirm(*this, batchtext::kRenumberAsk),
        .execute = [this](pay::ProgressScope*) { return Execute(SQLEX, RenumberCommand(SelectedDeptId(), Period(*this))); },
        .writesAmounts = false,
    });
}

void TwqeditForm::dxBarButton5Click()
{
    RunBatchCommand(*this, {
        .check = [this] {
            CheckDeptScope();
            if (currentColumnReadOnly()) {
                app()->messageBox(T(batchtext::kReadOnlyColumn), T(batchtext::kWarning));
                pay::Abort();
            }
        },
        .confirm = [this] {
            const QString ask = T(batchtext::kTaxAskBefore) + currentColumnTitle() + T(batchtext::kColumnAskAfter);
            return app()->messageBox(ask, T(batchtext::kAskCaption), pay::Buttons::YesNo) == pay::Answer::Yes;
        },
        .execute = [this](pay::ProgressScope*) {
            return Execute(SQLEX, IncomeTaxCommand(currentColumnField(), SelectedDeptId(), Period(*this)));
        },
    });
}

void TwqeditForm::dxBarButton8Click()
{
    int y = year();
    int m = month();
    PreviousMonth(y, m);
    RunBatchCommand(*this, {
        .check = [this] { CheckFullAccess(); },
        // The prompt names the grid's column; which column gets the amounts is the server's rule.
        .confirm = [&] {
            const QString prompt = T(batchtext::kPieceRateAskBefore) + currentColumnTitle() + T(batchtext::kColumnAskAfter);
            return SelectMonth(prompt, y, m, this, app());
        },
        .execute = [&](pay::ProgressScope*) { return Execute(SQLEX, PieceRateCommand(SelectedDeptId(), Period(*this), y, m)); },
    });
}

void TwqeditForm::dxBarButton9Click()
{
    RunBatchCommand(*this, {
        .check = [this] { CheckDeptScope(); },
        .confirm = Confirm(*this, batchtext::kRecomputeAsk),
        .execute = [this](pay::ProgressScope* progress) {
            SQLEX->close();
            SQLEX->setCommandText(RecomputeFormulasCommand(SelectedDeptId(), Period(*this)));
            SQLEX->open();
            progress->setPosition(90);
            if (SQLEX->fieldCount() < 2 || SQLEX->isEmpty()) {
                SQLEX->close();
                throw pay::EServerError(T(batchtext::kNoRecomputeResult));
            }
            const QString list = SQLEX->valueAt(0, 1).toString();
            SQLEX->close();
            // The rows whose formulas failed keep their values; the user learns which.
            return list.isEmpty() ? QString() : FormulaFailureReport(list.split(QStringLiteral(", ")));
        },
        .showsProgress = true,
    });
}
