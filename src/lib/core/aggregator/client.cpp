#include "core/aggregator/client.h"

#include <mutex>
#include <string>

#include "base/panic.h"

namespace px::aggregator {

namespace {

// The test client's buffer. One sender at a time uses it; the mutex only keeps a test that
// reads it from another thread well-defined.
std::mutex testBufferMu;
std::string testBuffer;  // guarded by testBufferMu

// Appends every write to the process-wide test buffer, one line per write.
class dummyClient : public Client {
 public:
  Error Close() override { return Error(); }
  bool IsPacketOriented() const override { return true; }
  void Reset() override {}
  WriteResult Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> l(testBufferMu);
    testBuffer.append(bytes);
    if (!bytes.empty() && bytes.back() != '\n') testBuffer.push_back('\n');
    return WriteResult{bytes.size(), Error()};
  }
};

}  // namespace

std::string TestBuffer() {
  std::lock_guard<std::mutex> l(testBufferMu);
  return testBuffer;
}

Result<std::unique_ptr<Client>> NewClient(std::string_view network, std::string_view address) {
  if (address == kTestDummyAddress) {
    {
      std::lock_guard<std::mutex> l(testBufferMu);
      testBuffer.clear();
    }
    return std::unique_ptr<Client>(std::make_unique<dummyClient>());
  }
  if (network == "udp" || network == "udp4" || network == "udp6") {
    return UDPClient(network, address);
  }
  if (network == "unix") return UnixClient(address);
  if (network == "auto") {
    if (address.starts_with('/')) return UnixClient(address);
    return UDPClient("udp", address);
  }
  throw Panic("unsupported network type: " + std::string(network));
}

}  // namespace px::aggregator
