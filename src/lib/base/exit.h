#pragma once

namespace px {

// Ends the process at once with `code`: no destructors of static objects run, so tasks that
// are still running cannot trip over torn-down state. Standard streams are flushed first, and
// the exit hook, if one is set, is told the code.
[[noreturn]] void Exit(int code);

// A function that Exit calls with the exit code just before the process ends: a Windows
// service reports its final state to the service control manager there. It must not block
// for long and must not call Exit. Set once, before other threads may exit.
void SetExitHook(void (*hook)(int code));

}  // namespace px
