#include "wqSet1Frm.h"

TkhlxForm::TkhlxForm(pay::Application* owner, const HostContext& context, QWidget* parent)
    : pay::Form(owner, parent), m_context(context)
{
}

TkhlxForm::~TkhlxForm() = default;

void TkhlxForm::FormCreate()
{
    setWindowTitle(hostctx::ModuleCaption(m_context));
    resize(744, 563);
}
