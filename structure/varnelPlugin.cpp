// The window the Varnel plug-in opens in slot 0.
#include "uClient.h"
#include "wqSet1Frm.h"

pay::Form* uclient::CreateDeliverableForm(pay::Application* owner)
{
    return new TkhlxForm(owner, uclient::Context());
}
