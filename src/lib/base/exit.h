#pragma once

namespace px {

// Ends the process at once with `code`: no destructors of static objects run, so tasks that
// are still running cannot trip over torn-down state. Standard streams are flushed first.
[[noreturn]] void Exit(int code);

}  // namespace px
