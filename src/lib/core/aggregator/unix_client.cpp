// The local stream-socket client: connects on the first Write, and again on the Write after a
// failed one, so an aggregator restart costs one lost frame. A Write that cannot finish within
// its time limit (an aggregator that accepts but stopped reading) fails like any other, so the
// sender never hangs in it.

#include <mutex>
#include <optional>
#include <string>

#include "base/format.h"
#include "core/aggregator/client.h"
#include "platform/socket.h"

namespace px::aggregator {

namespace {

// What an operator reads when the aggregator's socket cannot be reached.
constexpr platform::FailureHints kHints{.refused = " (no aggregator listens there)",
                                        .wrongType = " (not a stream socket)",
                                        .notSocket = " (not a socket)",
                                        .backlogFull = " (its backlog stayed full)"};

class unixclient : public Client {
 public:
  unixclient(std::string dst, std::chrono::milliseconds limit)
      : dst_(std::move(dst)), limit_(limit) {}
  ~unixclient() override { platform::CloseSocket(conn_); }
  unixclient(const unixclient&) = delete;
  unixclient& operator=(const unixclient&) = delete;

  Error Close() override {
    std::lock_guard<std::mutex> l(mux_);
    dropConn();
    dst_.reset();
    return Error();
  }
  bool IsPacketOriented() const override { return false; }
  void Reset() override {
    std::lock_guard<std::mutex> l(mux_);
    dropConn();
  }
  WriteResult Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> l(mux_);
    if (conn_ == platform::kNoSocket) {
      if (!dst_) return {0, Error("UnixClient.Write: closed")};
      Result<platform::Socket> c = platform::ConnectLocalStream(*dst_, limit_, kHints);
      // The reason (no such file, nobody listening, not a stream socket) is what an operator
      // needs to mend the address.
      if (!c.ok()) {
        return {0,
                Error(c.error().code(), "UnixClient.Write: cannot connect: " + c.error().Text())};
      }
      conn_ = *c;
    }
    Error err;
    const std::size_t n = platform::SendAll(conn_, bytes, *dst_, limit_, &err);
    if (!err.ok() || (n == 0 && !bytes.empty())) {
      dropConn();
      if (err.ok()) {
        err =
            Errorf("UnixClient.Write: Write returned with nr=%d for write len=%d", n, bytes.size());
      }
    }
    return {n, err};
  }

 private:
  // With mux_ held.
  void dropConn() {
    platform::CloseSocket(conn_);
    conn_ = platform::kNoSocket;
  }

  std::mutex mux_;
  std::optional<std::string> dst_;  // guarded by mux_; none once closed
  const std::chrono::milliseconds limit_;
  platform::Socket conn_ = platform::kNoSocket;  // guarded by mux_; none until the first write
};

}  // namespace

Result<std::unique_ptr<Client>> UnixClient(std::string_view path, std::chrono::milliseconds limit) {
  if (Error e = platform::CheckLocalStreamPath(path); !e.ok()) return e;
  return std::unique_ptr<Client>(std::make_unique<unixclient>(std::string(path), limit));
}

}  // namespace px::aggregator
