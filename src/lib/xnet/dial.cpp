#include "xnet/dial.h"

#include <atomic>
#include <ctime>

#include "base/format.h"
#include "core/uptime/uptime.h"
#include "log/log.h"
#include "platform/local_time.h"
#include "xnet/conn/tcp.h"

namespace px::xnet {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> rwTimeoutNs{0};
std::atomic<std::uint32_t> connCounter{0};
std::atomic<std::uint32_t> openCounter{0};

// Local time as 20240301120005.25: no separators, at most two decimals, trailing zeros and a
// bare point dropped.
std::string compactLocalTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm tm = platform::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  std::string s = buf;
  auto centis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 /
      10;
  if (centis > 0) {
    std::string frac = Sprintf(".%02d", centis);
    if (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  return s;
}

// A connection whose reads and writes each get a deadline of the read/write time-out.
class toConn final : public Conn {
 public:
  toConn(ConnPtr c, std::string head, std::chrono::nanoseconds tout)
      : conn_(std::move(c)), head_(std::move(head)), tout_(tout) {}
  ~toConn() override { (void)Close(); }

  Result<std::size_t> Read(std::span<char> buf) override {
    renewDeadline(readDeadlineSecond_, &Conn::SetReadDeadline);
    auto r = conn_->Read(buf);
    if (!r.ok()) handleError(r.error(), "read");
    return r;
  }

  Result<std::size_t> Write(std::span<const char> data) override {
    renewDeadline(writeDeadlineSecond_, &Conn::SetWriteDeadline);
    auto r = conn_->Write(data);
    if (!r.ok()) handleError(r.error(), "write");
    return r;
  }

  Error Close() override {
    if (closed_.exchange(1) == 0) {
      std::uint32_t open = --openCounter;
      log::Debugln(head_, "close;", open, "open");
    }
    return conn_->Close();
  }

  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  // The wrapper moves the deadlines itself.
  Error SetDeadline(Clock::time_point) override { return Error(); }
  Error SetReadDeadline(Clock::time_point) override { return Error(); }
  Error SetWriteDeadline(Clock::time_point) override { return Error(); }

 private:
  // Moves one direction's deadline to a time-out from now, at most once per uptime second, so
  // that a run of small reads or writes does not set it on every call.
  void renewDeadline(std::int64_t& lastSecond, Error (Conn::*set)(Clock::time_point)) {
    const std::int64_t up = uptime::GetUptimeSeconds();
    if (up == lastSecond) return;
    lastSecond = up;
    (void)(conn_.get()->*set)(Clock::now() + tout_);
  }

  void handleError(const Error& e, const char* op) {
    if (!conn::IsTimeout(e)) return;
    if (closed_.exchange(1) == 1) {
      log::Println(head_, op, "timeout");
      return;
    }
    std::uint32_t open = --openCounter;
    log::Println(head_, op, "timeout, closing;", open, "open");
    (void)conn_->Close();
  }

  ConnPtr conn_;
  std::string head_;
  std::chrono::nanoseconds tout_;
  // Uptime seconds at which the deadlines were last moved; -1 so that the first call sets one.
  std::int64_t readDeadlineSecond_ = -1;   // owned by the reader
  std::int64_t writeDeadlineSecond_ = -1;  // owned by the writer
  std::atomic<std::uint32_t> closed_{0};
};

}  // namespace

void SetReadWriteTimeout(std::chrono::nanoseconds d) { rwTimeoutNs = d.count(); }
std::chrono::nanoseconds ReadWriteTimeout() { return std::chrono::nanoseconds(rwTimeoutNs.load()); }
std::uint32_t WrappedConnections() { return connCounter.load(); }
std::uint32_t OpenWrappedConnections() { return openCounter.load(); }

Result<ConnPtr> Dial(CancelHandle* ctx, const std::string& network, const std::string& address,
                     std::chrono::nanoseconds dialTimeout, std::chrono::nanoseconds rwTimeout) {
  auto c = conn::DialTCP(network, address,
                         {.timeout = dialTimeout, .keep_alive = dialTimeout * 3 / 4, .ctx = ctx});
  if (!c.ok()) {
    log::Debugf("Dial(%t, %s, %s, %s, %s) failed: %s", ctx != nullptr, network, address,
                FormatDuration(dialTimeout), FormatDuration(rwTimeout), c.error());
    return c.error();
  }
  if (rwTimeout < std::chrono::nanoseconds(2)) return ConnPtr(std::move(*c));

  std::uint32_t number = ++connCounter;
  std::uint32_t open = ++openCounter;
  std::string head = Sprintf("{conn:%d (%s) addr:%s tout:%s}", number, compactLocalTime(), address,
                             FormatDuration(rwTimeout));
  log::Debugln(head, "dial;", open, "open");
  auto linger = std::chrono::duration_cast<std::chrono::seconds>(rwTimeout).count();
  (void)(*c)->SetLinger(static_cast<int>(std::max<std::int64_t>(1, linger)));
  return ConnPtr(std::make_unique<toConn>(std::move(*c), std::move(head), rwTimeout));
}

Result<ConnPtr> timeoutCapableDialer::DialContext(CancelHandle* ctx, const std::string& network,
                                                  const std::string& address) {
  return xnet::Dial(ctx, network, address, timeout_, ReadWriteTimeout());
}

}  // namespace px::xnet
