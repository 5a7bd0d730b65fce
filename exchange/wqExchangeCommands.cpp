// The workspace's exchange handlers: export, import and replace from a file.
#include "Oreplace.h"
#include "backup.h"
#include "exchangeTexts.h"
#include "loadWq.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "Errors.h"
#include "wqEditFrm.h"

// Each handler passes this form to the function doing the work; only the replace checks first,
// turning away a read-only column.
void TwqeditForm::ActExportExecute()
{
    RunExport(*this);
}

void TwqeditForm::BtnGatheringClick()
{
    RunImport(*this);
    // RunImport returns no result, so this refresh runs whether or not rows were added.
    UpdateCommandButtons(wq->changeCount());
}

void TwqeditForm::dxBarButton3Click()
{
    if (currentColumnReadOnly()) {
        app()->messageBox(QString::fromUtf8(exchangetext::kReadOnlyColumn), QString::fromUtf8(exchangetext::kWarning));
        pay::Abort();
    }
    RunExternalReplace(*this);
}
