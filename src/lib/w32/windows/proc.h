#pragma once
// Entry points of system DLLs, looked up by name at first use rather than imported, so that
// the agent starts on a system that lacks one of them and only the wrapper that needs it
// fails.

#include <mutex>

namespace px::w32::windows {

// The address of function name in dll, loading the DLL from the system directory (never from
// the program's or the current directory, where anyone could place a DLL of the same name).
// Null when the DLL or the function is missing. The DLL stays loaded for the process's life.
void* LookupProc(const wchar_t* dll, const char* name);

// One entry point of type Fn (declare it with decltype of the platform's prototype). Get()
// looks it up once, even when several threads call it at the same time for the first time,
// and returns null when it is missing.
template <class Fn>
class Proc {
 public:
  constexpr Proc(const wchar_t* dll, const char* name) : dll_(dll), name_(name) {}
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  Fn* Get() const {
    std::call_once(once_, [this] { fn_ = reinterpret_cast<Fn*>(LookupProc(dll_, name_)); });
    return fn_;
  }

 private:
  const wchar_t* dll_;
  const char* name_;
  mutable std::once_flag once_;
  mutable Fn* fn_ = nullptr;  // written once, under once_
};

}  // namespace px::w32::windows
