// The program under the service control manager. ServiceMain runs the agent on the service's
// thread; the control handler turns stop, shutdown and pre-shutdown into the interrupt signal
// that Ctrl+C raises on the console, so the service stops through the agent's own stop (the
// shutdown event, the drain, the exit line). The process ends through px::Exit, whose hook
// reports SERVICE_STOPPED with the exit code.
#include "platform/service.h"

// windows.h must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <thread>

#include "base/exit.h"
#include "platform/signals.h"
#include "platform/windows/windows_text.h"

namespace px::platform {

namespace {

// The stop runs under a 5.5-second deadline, then logs its exit line and ends the process.
// The hint covers that with room for a slow machine; the checkpoint is advanced every second
// while the stop is pending, so the manager sees progress.
constexpr DWORD kStopWaitHintMs = 10000;
constexpr auto kCheckpointEvery = std::chrono::seconds(1);

const std::function<void()>* gAgent = nullptr;
std::wstring gServiceName;  // set before the dispatcher starts
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
std::atomic<bool> gStopping{false};
std::atomic<bool> gStarted{false};
std::atomic<DWORD> gCheckpoint{0};

void report(DWORD state, DWORD exitCode, DWORD waitHint) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                                         SERVICE_ACCEPT_PRESHUTDOWN
                                                   : 0;
  if (exitCode != 0) {
    st.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    st.dwServiceSpecificExitCode = exitCode;
  }
  st.dwCheckPoint = state == SERVICE_STOP_PENDING ? ++gCheckpoint : 0;
  st.dwWaitHint = waitHint;
  SetServiceStatus(gStatusHandle, &st);
}

// Called by px::Exit with the process's exit code, just before the process ends.
void reportStopped(int code) { report(SERVICE_STOPPED, static_cast<DWORD>(code), 0); }

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      if (!gStopping.exchange(true)) {
        report(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
        std::thread([] {
          for (;;) {
            std::this_thread::sleep_for(kCheckpointEvery);
            report(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
          }
        }).detach();
        RaiseInterrupt();
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  gStatusHandle = RegisterServiceCtrlHandlerExW(gServiceName.c_str(), control, nullptr);
  if (gStatusHandle == nullptr) return;
  gStarted = true;
  SetExitHook(reportStopped);
  // Running at once: the agent's start-up waits on the API, and a stop that arrives before
  // its signal handling is armed is kept until it is (signals::RaiseInterrupt).
  report(SERVICE_RUNNING, 0, 0);
  (*gAgent)();
  reportStopped(0);
}

// True when the service control manager (services.exe) started this process. Asked first
// because StartServiceCtrlDispatcher, called from a console, may wait seconds before it fails
// (ten under Wine).
bool startedByServiceManager() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  bool byManager = false;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok && parent != 0; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == parent) byManager = _wcsicmp(e.szExeFile, L"services.exe") == 0;
  }
  CloseHandle(snap);
  return byManager;
}

}  // namespace

void RunAsService(const ServiceIdentity& id, const std::function<void()>& agent) {
  if (!startedByServiceManager()) {
    agent();  // a console program, as before
    return;
  }
  gAgent = &agent;
  gServiceName = WideFromUtf8(id.name);
  SERVICE_TABLE_ENTRYW table[] = {{gServiceName.data(), serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) {
    // The dispatcher returns once the service has reported SERVICE_STOPPED, which px::Exit
    // does just before it ends the process: wait here for that end instead of racing it.
    if (gStarted) {
      for (;;) Sleep(INFINITE);
    }
    return;
  }
  // The manager's connection failed: still better to run than to do nothing.
  agent();
}

}  // namespace px::platform
