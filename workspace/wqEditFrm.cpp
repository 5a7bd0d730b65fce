#include "wqEditFrm.h"
#include "wqEditTexts.h"

TwqeditForm::TwqeditForm(pay::Application* owner, const HostContext& context, QWidget* parent)
    : pay::Form(owner, parent), m_context(context)
{
    setWindowTitle(QString::fromUtf8(wqtext::kCaption));
    setWindowState(windowState() | Qt::WindowMaximized);
}

TwqeditForm::~TwqeditForm() = default;

void TwqeditForm::FormCreate() {}
