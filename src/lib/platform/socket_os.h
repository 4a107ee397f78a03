#pragma once
// Internal to the platform layer: the calls and error tests whose names or behaviour differ
// between the socket back-ends, defined once by each (posix/socket.cpp, windows/socket.cpp).
// The socket code shared by both (socket.cpp) makes every other call itself, through the
// system headers that the back-end's socket_headers.h brings in.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "platform/socket.h"

namespace px::platform::os {

// The error of the calling thread's last failed socket call, and its conversion.
int LastError();
Error ToError(int code, std::string_view context);
// A call cut short by a signal (a profiler's tick), to be made again.
bool Interrupted(int code);
bool WouldBlock(int code);
bool ConnectPending(int code);
// A datagram destination's "port unreachable" answer, reported on a later send.
bool Refused(int code);
// Flags for every send: no signal at a peer that went away.
int SendFlags();

// A new socket that programs the agent starts do not inherit; non-blocking when asked.
// kNoSocket on failure, LastError() telling why.
Socket OpenNative(int family, int type, int protocol, bool nonBlocking);
void SetKeepAlive(Socket s, std::chrono::nanoseconds period);
// Waits until the socket is writable (a non-blocking connect has an outcome) or readable (a
// listener has a peer to take), or has failed: kTimeoutText after the deadline (0: none),
// kCanceledText once the interrupt (may be null) is woken.
Error WaitOrInterrupt(Socket s, bool write, std::int64_t deadline_ns, WaitInterrupt* interrupt);
// Prepares a socket to listen: what the platform needs so that a restarted agent can listen on
// its port again while old connections linger, and no other program takes the port meanwhile.
void SetListenOptions(Socket s);
// Takes the next peer of a listening socket, as a socket that programs the agent starts do not
// inherit; kNoSocket on failure, LastError() telling why.
Socket AcceptNative(Socket listener);
// An accept that failed for this one peer or for no reason of its own (the peer left before it
// was taken, a signal, nothing waiting yet): the next one may succeed.
bool AcceptAgain(int code);
// The system is short of descriptors or memory for a moment.
bool OutOfResources(int code);
// The reason of a failed getaddrinfo, and whether it means that the name has no address.
Error LookupError(int rc);
bool NoSuchHost(int rc);

}  // namespace px::platform::os
