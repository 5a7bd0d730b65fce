// The window the wq plug-in opens in slot 0.
#include "uClient.h"
#include "wqEditFrm.h"

pay::Form* uclient::CreateDeliverableForm(pay::Application* owner)
{
    return new TwqeditForm(owner, uclient::Context());
}
