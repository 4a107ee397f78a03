#pragma once
// The hand-over of the task iterator from the short-lived process that loads it: one message
// over a socket pair, carrying the attached link's descriptor, or the reason there is none.

#include <chrono>
#include <string>
#include <string_view>

namespace px::w32::proc {

// Waits at most `wait` for the loading process's message on sock. Gives the link's descriptor,
// or -1 and the reason in *why: the loader's own reason, its end without an answer, or no
// answer in time (a loader that hangs must not hold up the agent's start).
int ReceiveLink(int sock, std::chrono::milliseconds wait, std::string* why);

// The loading process's message: the link's descriptor (fd >= 0), or the reason there is none
// (at most 512 bytes of it reach the agent). False when it could not be sent.
bool SendLink(int sock, int fd, std::string_view why);

}  // namespace px::w32::proc
