// Windows: the console's Ctrl+C and Ctrl+Break come to a handler that the
// system calls on a thread of its own; it sets the flag and a manual-reset
// event, which stays set for every wait to see. Closing the console window,
// logoff and shutdown keep their default: the system ends the process.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

#include "platform/signals.h"

namespace platform {

namespace {

std::atomic<bool> g_abort{false};
std::atomic<HANDLE> g_abort_event{nullptr};
bool g_handler_set = false;

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_abort = true;
  if (HANDLE set = g_abort_event.load()) ::SetEvent(set);
  return TRUE;
}

}  // namespace

ProcessSignals::ProcessSignals() {
  g_abort = false;
  g_abort_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_handler_set = ::SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

ProcessSignals::~ProcessSignals() {
  // The handler goes before its event, which it may still be setting.
  if (g_handler_set) ::SetConsoleCtrlHandler(on_control, FALSE);
  g_handler_set = false;
  if (HANDLE event = g_abort_event.exchange(nullptr)) ::CloseHandle(event);
  g_abort = false;
}

int ProcessSignals::end(int exit_code) { return g_abort ? kExitAborted : exit_code; }

bool abort_requested() { return g_abort; }

void* abort_event() { return g_abort_event.load(); }

}  // namespace platform
