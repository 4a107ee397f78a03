// libFuzzer target for the SOCKS5 client's reading of the proxy's replies, and for the proxy
// settings of the environment. The first byte picks the mode:
//   % 4 == 3: the rest is three values separated by NUL bytes, read both as SOCKS_SERVER,
//             ALL_PROXY and NO_PROXY, from which a dialer is chosen (nothing is dialled), and
//             as HTTP_PROXY, HTTPS_PROXY and NO_PROXY, from which a request's proxy is chosen;
//   else:     the rest is what the proxy answers to a connect request; bit 0 offers user name
//             and password, bit 1 asks for a host name (an IP address otherwise), the upper
//             bits set the size of the pieces the connection hands out.
// Any bytes must give a connection or an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/xnet/scripted_conn.h"
#include "xnet/env_proxy.h"
#include "xnet/proxy/proxy.h"

namespace {

using namespace px::xnet;

class ScriptedDialer final : public conn::Dialer {
 public:
  ScriptedDialer(std::string_view answer, std::size_t piece) : answer_(answer), piece_(piece) {}
  px::Result<conn::ConnPtr> DialContext(conn::CancelHandle*, const std::string&,
                                        const std::string&) override {
    return conn::ConnPtr(new px::testing::ScriptedConn(answer_, piece_));
  }

 private:
  std::string_view answer_;
  std::size_t piece_;
};

void environment(std::string_view text) {
  std::vector<std::string> values;
  for (std::size_t at = 0; at <= text.size() && values.size() < 3;) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    values.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  values.resize(3);
  auto getenv = [&values](const std::string& name) -> std::string {
    if (name == "SOCKS_SERVER") return values[0];
    if (name == "ALL_PROXY") return values[1];
    if (name == "NO_PROXY") return values[2];
    return "";
  };
  (void)proxy::FromEnvironment(getenv, std::make_shared<ScriptedDialer>("", 1));
  const EnvProxyConfig http(values[0], values[1], values[2]);
  for (const char* request : {"https://api.example/v2", "http://127.0.0.1:8080/x"}) {
    (void)http.ProxyFor(*conn::URL::Parse(request));
  }
  (void)http.UseProxy("api.example", "443");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::uint8_t mode = bytes[0];
  if (mode % 4 == 3) {
    environment(rest);
    return 0;
  }
  proxy::Auth auth;
  if (mode & 1) auth = {"user", "secret"};
  proxy::SOCKS5 dialer("tcp", "127.0.0.1:1080",
                       std::make_shared<ScriptedDialer>(rest, 1 + (mode >> 2)), auth);
  const char* destination = (mode & 2) ? "api.example:443" : "127.0.0.1:443";
  auto c = dialer.Dial("tcp", destination);
  if (c.ok()) (void)(*c)->Close();
  return 0;
}
