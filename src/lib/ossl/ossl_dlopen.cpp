// The table from the system's shared library, opened at the first use.

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "ossl/ossl.h"

namespace px::ossl {
namespace {

// libssl names libcrypto as a dependency, so one handle reaches the functions of both.
constexpr const char* kLibrary = "libssl.so.3";

Result<const Functions*> open() {
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Error(std::string("cannot load OpenSSL: ") + dlerror());
  auto* f = new Functions;  // kept for the process, like the library
  std::string missing;
#define PX_OPENSSL_RESOLVE(name)                                    \
  f->name = reinterpret_cast<decltype(f->name)>(dlsym(lib, #name)); \
  if (f->name == nullptr && missing.empty()) missing = #name;
  PX_OPENSSL_FUNCTIONS(PX_OPENSSL_RESOLVE)
#undef PX_OPENSSL_RESOLVE
  if (!missing.empty()) {
    delete f;
    dlclose(lib);
    return Error(std::string("cannot load OpenSSL: ") + kLibrary + " has no " + missing);
  }
  return static_cast<const Functions*>(f);
}

}  // namespace

Result<const Functions*> Load() {
  static std::once_flag once;
  static Result<const Functions*>* loaded = nullptr;
  std::call_once(once, [] { loaded = new Result<const Functions*>(open()); });
  return *loaded;
}

}  // namespace px::ossl
