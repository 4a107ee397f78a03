/*
 * Receives metrics over UDP and a local stream socket and passes the decoded points to
 * opts.onPoints. Start() binds each configured socket and gives it a thread; the stream side adds
 * a thread for each connection. The loops wait in poll() for at most 200 ms at a time so that they
 * notice `stop`. The callbacks run on these threads, possibly at the same time, so they must
 * tolerate concurrent calls.
 */
#include "aggr_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/aggregator/decoding.h"

namespace px::devsink {

namespace {

// Binary frames start with a 16-byte header whose first bytes are a big-endian length; text
// lines start with a printable metric name. A datagram whose first byte is printable is text.
bool looksLikeText(std::string_view d) { return !d.empty() && d[0] >= 0x20 && d[0] < 0x7f; }

}  // namespace

// Each descriptor is set before the thread that polls it starts, so of the plain state only `stop`
// has to be atomic.
struct AggrListener::Impl {
  AggrListenerOptions opts;
  int udpFd = -1;
  int unixFd = -1;
  int udpPort = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  void error(const std::string& e) {
    if (opts.onError) opts.onError(e);
  }

  void udpLoop() {
    // Larger than the biggest UDP payload, so recv() cannot cut a datagram short.
    std::string buf(65536, '\0');
    while (!stop) {
      pollfd p{udpFd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = recv(udpFd, buf.data(), buf.size(), 0);
      if (n < 0) continue;
      std::string_view d(buf.data(), static_cast<std::size_t>(n));
      if (d.empty()) continue;  // a sender's probe
      bool text = looksLikeText(d);
      auto r = text ? aggregator::DecodeTextDatagram(d) : aggregator::DecodeFrame(d);
      if (!r.ok()) {
        error("udp: bad " + std::string(text ? "text" : "binary") +
              " datagram: " + r.error().Text());
        continue;
      }
      opts.onPoints(Received{"udp", text ? "text" : "binary", std::move(*r)});
    }
  }

  void unixConn(int fd) {
    // One decoder lasts for the whole connection, because a read may end in the middle of a frame
    // or bring several.
    aggregator::FrameStreamDecoder dec;
    char buf[65536];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      dec.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      for (;;) {
        auto r = dec.Next();
        // After a bad frame the start of the next one is unknown, so the connection is dropped; on
        // UDP a bad datagram costs only itself.
        if (!r.ok()) {
          error("unix: bad stream: " + r.error().Text());
          close(fd);
          return;
        }
        // A good result without a value means that no complete frame is buffered, so more bytes
        // must be read first.
        if (!r->has_value()) break;
        opts.onPoints(Received{"unix", "binary", std::move(**r)});
      }
    }
    close(fd);
  }

  void unixLoop() {
    while (!stop) {
      pollfd p{unixFd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int fd = accept(unixFd, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([this, fd] { unixConn(fd); }).detach();
    }
  }
};

AggrListener::AggrListener(AggrListenerOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
}

AggrListener::~AggrListener() {
  impl_->stop = true;
  // Joining comes before closing, so neither loop can poll a descriptor that is closed or already
  // reused.
  for (auto& t : impl_->threads) t.join();
  if (impl_->udpFd >= 0) close(impl_->udpFd);
  if (impl_->unixFd >= 0) {
    close(impl_->unixFd);
    // Closing a local socket leaves its file behind.
    unlink(impl_->opts.unixPath.c_str());
  }
}

int AggrListener::UdpPort() const { return impl_->udpPort; }

// A failure returns at once and leaves running what was already started; the destructor stops and
// closes it.
std::string AggrListener::Start() {
  auto& o = impl_->opts;
  if (!o.udpAddress.empty()) {
    auto colon = o.udpAddress.rfind(':');
    if (colon == std::string::npos) return "bad UDP address " + o.udpAddress;
    std::string host = o.udpAddress.substr(0, colon);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(o.udpAddress.substr(colon + 1))));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return "bad UDP host " + host;
    impl_->udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 4 << 20 is 4194304 bytes, room for bursts to queue while a datagram is decoded. The kernel
    // may grant less.
    int size = 4 << 20;
    setsockopt(impl_->udpFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (bind(impl_->udpFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return "cannot listen on UDP " + o.udpAddress + ": " + std::strerror(errno);
    }
    socklen_t len = sizeof a;
    // With port 0 the kernel picks the port, and only the bound socket can tell which.
    getsockname(impl_->udpFd, reinterpret_cast<sockaddr*>(&a), &len);
    impl_->udpPort = ntohs(a.sin_port);
    impl_->threads.emplace_back([this] { impl_->udpLoop(); });
  }
  if (!o.unixPath.empty()) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below needs one more byte for the
    // terminating NUL.
    if (o.unixPath.size() >= sizeof a.sun_path) return "socket path too long: " + o.unixPath;
    std::memcpy(a.sun_path, o.unixPath.c_str(), o.unixPath.size() + 1);
    // A socket file left by an earlier run would make bind() fail.
    unlink(o.unixPath.c_str());
    impl_->unixFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(impl_->unixFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(impl_->unixFd, 8) != 0) {
      return "cannot listen on " + o.unixPath + ": " + std::strerror(errno);
    }
    impl_->threads.emplace_back([this] { impl_->unixLoop(); });
  }
  return "";
}

}  // namespace px::devsink
