// --install-service and --uninstall-service: register the program with the service control
// manager, and remove it again.
//
// The agent's options go into a JSON configuration file that only SYSTEM and the
// Administrators can read, because it holds the API token; the service's command line names
// only that file, so no process listing shows the token. The options come from the install
// command line (--name=value) and from PX_ environment variables, so an administrator can
// keep the token off every command line by setting PX_API_TOKEN for the install.
// windows.h must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/format.h"
#include "platform/service.h"
#include "platform/windows/os_error.h"
#include "platform/windows/windows_text.h"

namespace px::platform {

namespace {

// Full control for SYSTEM and the Administrators, nothing for anyone else, not inherited from
// the parent. The directory hands the same on to what the agent creates inside it.
constexpr const wchar_t* kFileSecurity = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const wchar_t* kDirSecurity = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

constexpr DWORD kRestartDelayMs = 60'000;
constexpr DWORD kFailureResetSeconds = 24 * 3600;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  px::Exit(1);
}

std::string lastError(const std::string& what) { return SystemError(GetLastError(), what).Text(); }

std::wstring environmentValue(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// PX_NAME_WITH_PARTS=value entries as option name and value.
std::map<std::string, std::string> environmentOptions() {
  std::map<std::string, std::string> out;
  for (const std::string& entry : EnvironmentUtf8()) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq < 4) continue;
    std::string name = entry.substr(0, eq);
    for (char& c : name) {
      c = static_cast<char>(c == '_' ? '-' : std::tolower(static_cast<unsigned char>(c)));
    }
    if (!name.starts_with("px-")) continue;
    out[name.substr(3)] = entry.substr(eq + 1);
  }
  return out;
}

// The install command's --name=value arguments (a lone --name is true).
std::map<std::string, std::string> argumentOptions(const std::vector<std::string>& args) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 2; i < args.size(); i++) {
    std::string a = args[i];
    if (!a.starts_with("-")) fail(Sprintf("--install-service: unexpected argument %q", a));
    a.erase(0, a.starts_with("--") ? 2 : 1);
    const auto eq = a.find('=');
    if (eq == std::string::npos) {
      out[a] = "true";
    } else {
      out[a.substr(0, eq)] = a.substr(eq + 1);
    }
  }
  return out;
}

struct Security {
  SECURITY_ATTRIBUTES attrs{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  explicit Security(const wchar_t* sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl, SDDL_REVISION_1, &attrs.lpSecurityDescriptor, nullptr)) {
      fail(lastError("security descriptor"));
    }
  }
  ~Security() { LocalFree(attrs.lpSecurityDescriptor); }
};

void createDirectory(const std::wstring& dir) {
  Security sec(kDirSecurity);
  if (!CreateDirectoryW(dir.c_str(), &sec.attrs) && GetLastError() != ERROR_ALREADY_EXISTS) {
    fail(lastError("create " + Utf8FromWide(dir)));
  }
}

// Written to a new file and moved over the old one, so the file always has the restricted
// access (an existing file would keep its own) and is never seen half written.
void writeConfiguration(const std::wstring& path, const std::string& text) {
  const std::wstring temp = path + L".new";
  DeleteFileW(temp.c_str());
  Security sec(kFileSecurity);
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sec.attrs, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(lastError("create " + Utf8FromWide(temp)));
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(temp.c_str());
    fail(lastError("write " + Utf8FromWide(temp)));
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    fail(lastError("replace " + Utf8FromWide(path)));
  }
}

std::wstring modulePath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) fail(lastError("GetModuleFileName"));
  path.resize(n);
  return path;
}

struct ScHandle {
  SC_HANDLE h;
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
};

SC_HANDLE openManager(DWORD access) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, access);
  if (!m) fail(lastError("open the service control manager (run as an administrator)"));
  return m;
}

void configureRecovery(SC_HANDLE svc, const ServiceIdentity& id) {
  std::wstring description = WideFromUtf8(id.description);
  SERVICE_DESCRIPTIONW desc{description.data()};
  ChangeServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, &desc);

  SC_ACTION actions[3] = {{SC_ACTION_RESTART, kRestartDelayMs},
                          {SC_ACTION_RESTART, kRestartDelayMs},
                          {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    fail(lastError("set the service's restart on failure"));
  }
  // A stop with a non-zero exit code (a fatal error) counts as a failure too.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
  // Started after the other automatic services, the network among them.
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  ChangeServiceConfig2W(svc, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
  // Time for the stop (the shutdown event and the drain) when the machine shuts down.
  SERVICE_PRESHUTDOWN_INFO preshutdown{15'000};
  ChangeServiceConfig2W(svc, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
}

int install(const ServiceIdentity& id, const std::vector<std::string>& args) {
  auto options = environmentOptions();
  for (auto& [name, value] : argumentOptions(args)) options[name] = value;
  if (options["host-id"].empty()) fail("--install-service: --host-id is required");
  if (options["api-token"].empty()) {
    fail("--install-service: an API token is required (PX_API_TOKEN or --api-token)");
  }

  std::wstring programData = environmentValue(L"ProgramData");
  if (programData.empty()) programData = L"C:\\ProgramData";
  const std::wstring home = programData + L"\\" + WideFromUtf8(id.homeFolder);
  createDirectory(home);
  const std::string homeUtf8 = Utf8FromWide(home);
  if (!options.contains("log-dir")) options["log-dir"] = homeUtf8 + "\\logs\\";
  if (!options.contains("lock-dir")) options["lock-dir"] = homeUtf8 + "\\lock";
  std::wstring configPath = home + L"\\" + WideFromUtf8(id.name) + L".conf";
  if (auto it = options.find("config-file"); it != options.end()) {
    configPath = WideFromUtf8(it->second);
    options.erase(it);
  }

  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, value] : options) doc[name] = value;
  writeConfiguration(configPath, doc.dump(2) + "\n");

  const std::wstring commandLine =
      L"\"" + modulePath() + L"\" --config-file=\"" + configPath + L"\"";
  const std::wstring name = WideFromUtf8(id.name);
  const std::wstring display = WideFromUtf8(id.displayName);
  // The TCP/IP driver first: the agent's first act is to reach the API.
  const wchar_t dependencies[] = L"Tcpip\0";
  ScHandle manager{openManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT)};
  ScHandle svc{CreateServiceW(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              commandLine.c_str(), nullptr, nullptr, dependencies, nullptr,
                              nullptr)};
  if (!svc.h && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed before: the new options and program path replace the old.
    svc.h = OpenServiceW(manager.h, name.c_str(), SERVICE_ALL_ACCESS);
    if (!svc.h) fail(lastError("open service " + id.name));
    if (!ChangeServiceConfigW(svc.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                              dependencies, nullptr, nullptr, display.c_str())) {
      fail(lastError("update service " + id.name));
    }
  } else if (!svc.h) {
    fail(lastError("create service " + id.name));
  }
  configureRecovery(svc.h, id);
  std::printf("service %s installed: %s\noptions in %s\n", id.name.c_str(),
              Utf8FromWide(commandLine).c_str(), Utf8FromWide(configPath).c_str());
  return 0;
}

int uninstall(const ServiceIdentity& id) {
  ScHandle manager{openManager(SC_MANAGER_CONNECT)};
  ScHandle svc{OpenServiceW(manager.h, WideFromUtf8(id.name).c_str(),
                            DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS)};
  if (!svc.h) fail(lastError("open service " + id.name));
  SERVICE_STATUS st{};
  if (ControlService(svc.h, SERVICE_CONTROL_STOP, &st)) {
    // The agent's stop takes at most 5.5 seconds and its exit.
    for (int i = 0; i < 150 && st.dwCurrentState != SERVICE_STOPPED; i++) {
      Sleep(100);
      if (!QueryServiceStatus(svc.h, &st)) break;
    }
  }
  if (!DeleteService(svc.h)) fail(lastError("delete service " + id.name));
  std::printf("service %s removed (its configuration file is left in place)\n", id.name.c_str());
  return 0;
}

}  // namespace

void HandleServiceCommand(const ServiceIdentity& id) {
  const std::vector<std::string> args = CommandLineUtf8();
  if (args.size() < 2) return;
  const std::string& command = args[1];
  if (command == "--install-service" || command == "-install-service") px::Exit(install(id, args));
  if (command == "--uninstall-service" || command == "-uninstall-service") {
    if (args.size() > 2) fail("--uninstall-service takes no arguments");
    px::Exit(uninstall(id));
  }
}

}  // namespace px::platform
