#pragma once
// The plug-in frame: window table, hand-over of the host's application object,
// and the library's copy of the host record. Compiled into each plug-in, so
// every library has its own set of these.

#include "HostContext.h"

#include <functional>

namespace pay {
class Application;
class Form;
class ServerConnection;
} // namespace pay

namespace uclient {

inline constexpr int kFormSlotCount = 11;

// Creates the deliverable's window; each plug-in defines it once.
using FormFactory = pay::Form* (*)(pay::Application* owner);
pay::Form* CreateDeliverableForm(pay::Application* owner);

// The library's copy of the host record, replaced whole on every call.
HostContext& Context();
// The current application object (the library's own until the host's is installed).
pay::Application* CurrentApplication();
pay::Application* LibraryApplication();
pay::Application* SavedApplication();
// The server connection of the current record; throws when the host gave none.
pay::ServerConnection& Server();

pay::Form* FormSlot(int i);
void ClearFormSlots();
void InstallHostApplication();
void RunSlotForm(FormFactory factory, int slot);

// The three exports' bodies. Nothing crosses into the host: an error is shown
// by the current application object and the documented result returned
// (DLLMainProc: true).
bool MainProc(const HostContext& context, const unsigned char* shortString) noexcept;
void Release() noexcept;
bool CanUnloadNow() noexcept;

} // namespace uclient
