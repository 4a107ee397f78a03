#pragma once
// Sockets: TCP connections with deadlines and cancellation (the dialer's), TCP listeners, UDP
// datagrams and local stream sockets (the aggregator clients'), and name lookup. TCP sockets
// are non-blocking, and their waits are explicit. Errors name the operation and carry the
// system's reason and an ErrorCode. Programs the agent starts inherit none of these sockets.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace px::platform {

// An open socket (a descriptor, or a Windows SOCKET); kNoSocket when there is none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// The reason of a wait that ran out of time, and of a dial given up on request.
inline constexpr const char* kTimeoutText = "i/o timeout";
inline constexpr const char* kCanceledText = "operation was canceled";
// Where the platform has no local stream sockets.
inline constexpr std::string_view kErrSocketTypeNotSupported = "socket type not supported by OS";

// Starts the platform's sockets once per process (Windows needs it before the first socket
// call); later calls return the first result. True when sockets can be used.
bool StartSockets();

// The steady clock in nanoseconds, the unit of every deadline here; 0 is "no deadline".
std::int64_t SteadyNowNs();

// ---------------------------------------------------------------------------------------------
// Addresses

enum class Family { kAny, kIPv4, kIPv6 };

// A resolved address, in the platform's socket address form.
struct SocketAddress {
  std::array<std::byte, 128> storage{};
  int len = 0;
};

// The TCP addresses of host (empty: this machine) and port, in the system's order; `numeric`
// when host is an IP address. The error text is the reason only ("no such host").
Result<std::vector<SocketAddress>> LookupStream(const std::string& host, const std::string& port,
                                                Family family, bool numeric);

// "host:port" with the host as numbers ("[::1]:80"); "?" when the system cannot say.
std::string AddressText(const SocketAddress& a);
std::string LocalAddressText(Socket s);
std::string RemoteAddressText(Socket s);

// Conversions between IP addresses and their text forms, the system's own.
bool ParseIPv4Text(const std::string& s, std::array<std::uint8_t, 4>* out);
bool ParseIPv6Text(const std::string& s, std::array<std::uint8_t, 16>* out);
std::string IPv4Text(const std::array<std::uint8_t, 4>& b);
std::string IPv6Text(const std::array<std::uint8_t, 16>& b);

// ---------------------------------------------------------------------------------------------
// TCP

// Wakes a connect or an accept waiting in another thread, for good (a dial being cancelled, a
// listener being closed). Where the
// platform can wait on it, the wait ends at once; elsewhere waits are cut into short slices
// that look at it.
class WaitInterrupt {
 public:
  WaitInterrupt();
  ~WaitInterrupt();
  WaitInterrupt(const WaitInterrupt&) = delete;
  WaitInterrupt& operator=(const WaitInterrupt&) = delete;

  // Callable from any thread, any number of times.
  void Wake();
  bool Woken() const { return woken_.load(); }
  // What a wait of the back-end watches; kNoSocket where it has nothing to wait on.
  std::intptr_t Handle() const { return fds_[0]; }

 private:
  std::atomic<bool> woken_{false};
  std::intptr_t fds_[2] = {-1, -1};
};

// A TCP socket connected to `to` by `deadline_ns`, with keep-alive probes every `keepAlive`
// (0: off) and no delay for small writes. Fails with "socket: <why>", "connect: <why>",
// kTimeoutText or (when `interrupt` was woken) kCanceledText.
Result<Socket> ConnectStream(const SocketAddress& to, std::int64_t deadline_ns,
                             std::chrono::nanoseconds keepAlive, WaitInterrupt* interrupt);

// A non-blocking TCP socket listening on host (an IP address or a name, whose first address
// is used; empty: every local address) and port ("0": one the system picks). LocalAddressText
// tells the address bound, numeric, with its port. A restarted agent can listen again at once
// while its old connections linger. Fails with "lookup <host>: <why>", "socket: <why>",
// "bind: <why>" or "listen: <why>".
Result<Socket> ListenStream(const std::string& host, const std::string& port);

// Waits for the next peer of a listening socket and takes it, as a non-blocking socket with no
// delay for small writes. A peer that left before it was taken is passed over. Fails with
// kCanceledText once `stop` (may be null) is woken, with the system's reason alone when the
// accept failed, coded kUnavailable when the system is short of descriptors or memory for a
// moment. Where the system allows it (Linux), ShutdownBoth on the listener also stops it taking
// peers and ends the wait.
Result<Socket> AcceptStream(Socket listener, WaitInterrupt* stop);

// One non-blocking receive or send. `wouldBlock` when nothing could be moved now; n = 0 with
// neither flag nor error from Receive is the end of the stream. Sending never raises a signal.
struct IoResult {
  std::size_t n = 0;
  bool wouldBlock = false;
  Error err;  // the system's reason only
};
IoResult Receive(Socket s, std::span<char> buf);
IoResult Send(Socket s, std::span<const char> data);

// Waits until the socket is ready to read (or to write), has failed (the next call says why),
// or `stop` is set (seen at once where shutting the socket down wakes the wait, else within a
// slice). Fails with kTimeoutText once `deadline_ns` (0: none) has passed, or with the
// reason the wait itself failed ("poll: <why>").
Error WaitReady(Socket s, bool write, std::int64_t deadline_ns, const std::atomic<bool>& stop);

// Makes the socket non-blocking (sockets from elsewhere, such as a test's socket pair).
void SetNonBlocking(Socket s);
// SO_LINGER with this many seconds.
Error SetLinger(Socket s, int seconds);
// Shuts both directions down, waking the socket's waits; the socket stays open.
void ShutdownBoth(Socket s);
void CloseSocket(Socket s);

// ---------------------------------------------------------------------------------------------
// Datagrams and local stream sockets

// What a caller adds to the system's reason when it can explain a failure to an operator;
// empty adds nothing.
struct FailureHints {
  std::string_view refused;      // nothing listens at the destination
  std::string_view wrongType;    // the destination is a socket of another type
  std::string_view notSocket;    // the destination is no socket at all
  std::string_view backlogFull;  // the peer's backlog stayed full
};

// A datagram socket of the network's family ("udp": both families where the host has IPv6,
// "udp4", "udp6") bound to port 0 of every local address.
Result<Socket> OpenDatagram(std::string_view network);

// Resolves host and port for the network, in the form the socket `s` can send to (an IPv4
// address is preferred where both are allowed).
Result<SocketAddress> ResolveDatagram(Socket s, std::string_view network, std::string_view host,
                                      std::string_view port);

// Connects the datagram socket to dst, so that the system reports a refusal of earlier
// datagrams (the destination's "port unreachable" answer) on a later send.
Error ConnectDatagram(Socket s, const SocketAddress& dst, std::string_view label);

// Sends bytes as one datagram to the connected destination; `label` names it in error texts.
// A destination that refused an earlier datagram makes the send fail (hints.refused added);
// the bytes of that send are lost too.
Result<std::size_t> SendDatagram(Socket s, std::string_view bytes, std::string_view label,
                                 const FailureHints& hints);

// Checks that a local stream socket can be made for path: kErrSocketTypeNotSupported on
// platforms without them, an error for a path that cannot be a socket address.
Error CheckLocalStreamPath(std::string_view path);

// Connects a stream socket to the local socket at path; a peer whose backlog stays full for
// `limit` fails the connect.
Result<Socket> ConnectLocalStream(std::string_view path, std::chrono::milliseconds limit,
                                  const FailureHints& hints);

// Writes all bytes unless the connection fails or they cannot all go out within `limit` (a
// peer that stopped reading); returns how many went out and the failure. A peer that went
// away gives an error, never a signal.
std::size_t SendAll(Socket s, std::string_view bytes, std::string_view label,
                    std::chrono::milliseconds limit, Error* err);

}  // namespace px::platform
