// The TCP listener over the platform layer's listening sockets.

#include "xnet/conn/listener.h"

#include "platform/socket.h"
#include "xnet/conn/addr.h"

namespace px::xnet::conn {

Result<std::unique_ptr<TCPListener>> TCPListener::Listen(const std::string& address) {
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp.ok()) return Error(ErrorCode::kInvalidArgument, hp.error().Text());
  Result<platform::Socket> s = platform::ListenStream(hp->host, hp->port);
  if (!s.ok()) return Error(s.error().code(), "listen tcp " + address + ": " + s.error().Text());
  return std::unique_ptr<TCPListener>(new TCPListener(*s, platform::LocalAddressText(*s)));
}

TCPListener::TCPListener(std::intptr_t fd, std::string addr)
    : fd_(fd), addr_(std::move(addr)), stop_(std::make_unique<platform::WaitInterrupt>()) {}

TCPListener::~TCPListener() { platform::CloseSocket(fd_); }

Result<std::unique_ptr<TCPConn>> TCPListener::Accept() {
  auto closedError = [this] {
    return Error("accept tcp " + addr_ + ": use of closed network connection");
  };
  if (closed_) return closedError();
  Result<platform::Socket> c = platform::AcceptStream(fd_, stop_.get());
  if (!c.ok()) {
    // Whatever ended the wait once Close was called (the stop, a listener shut down) is Close.
    if (closed_) return closedError();
    return Error(c.error().code(), "accept tcp " + addr_ + ": " + c.error().Text());
  }
  return std::make_unique<TCPConn>(*c);
}

void TCPListener::Close() {
  if (closed_.exchange(true)) return;
  stop_->Wake();
  // Where the system allows it, the port also stops taking peers at once, rather than when the
  // socket is released.
  platform::ShutdownBoth(fd_);
}

}  // namespace px::xnet::conn
