#include "base/exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace px {

namespace {
std::atomic<void (*)(int)> gExitHook{nullptr};
}  // namespace

void SetExitHook(void (*hook)(int code)) { gExitHook.store(hook); }

void Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto* hook = gExitHook.load()) hook(code);
  std::_Exit(code);
}

}  // namespace px
