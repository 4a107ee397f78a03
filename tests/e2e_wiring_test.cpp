// The built agent's wiring of options to behaviour, through real peers on loopback: the one-off
// outputs (--help-secret, --license, --build-version, --version), the API reached through an
// HTTP proxy, an HTTPS proxy and a SOCKS5 proxy (tinyproxy and microsocks, each binding its
// outgoing connections to an address of its own so that the API sees which way a request
// came), the proxy taken from the environment with its exclusions, and the TLS checks of
// override-os-certs and skip-certs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "support/devsink.h"
#include "support/process.h"
#include "testing/http/httploop.h"
#include "testing/xnet/peers.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// Where each path reaches the API from: the proxies bind their outgoing connections there.
const std::string kDirect = "127.0.0.1";
const std::string kViaSocks = "127.0.0.3";
const std::string kViaHttpProxy = "127.0.0.4";

// A self-signed certificate and its key, made by openssl: for 127.0.0.1, or for another name.
struct Cert {
  std::string cert, key;
  bool made = false;
  Cert(const TempDir& dir, const std::string& name, const std::string& subjectAltName) {
    cert = dir.Path() + "/" + name + ".pem";
    key = dir.Path() + "/" + name + ".key";
    const std::string cn = subjectAltName.substr(subjectAltName.find(':') + 1);
    made = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + cn +
                        " -addext subjectAltName=" + subjectAltName + " -keyout " + key + " -out " +
                        cert + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
};

// The API: answers every request (the configuration with an empty object) and records each
// one with the address it came from.
class RecordingApi {
 public:
  explicit RecordingApi(const Cert* tls = nullptr) {
    server_ = tls ? std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str())
                  : std::make_unique<httplib::Server>();
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back({req.method + " " + req.path, req.remote_addr});
      }
      cv_.notify_all();
      if (req.path.ends_with("/config")) res.set_content("{}", "application/json");
      res.status = 200;
    };
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    server_->Put(".*", answer);
    port_ = server_->bind_to_any_port("127.0.0.1");
    loop_.Start(*server_);
  }
  std::string URI(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/api";
  }
  struct Seen {
    std::string request, peer;
  };
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  // True once a request whose method and path contain `what` has come.
  bool WaitFor(const std::string& what, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] {
      for (const auto& s : seen_) {
        if (s.request.find(what) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  httploop::Loop loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;  // guarded by mu_
};

// tinyproxy on loopback, its outgoing connections from kViaHttpProxy.
std::unique_ptr<Process> startTinyproxy(const TempDir& dir, int* port) {
  *port = FreePort();
  const std::string conf = dir.Path() + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << *port << "\nListen 127.0.0.1\nBind " << kViaHttpProxy
                      << "\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\nLogLevel Critical\n";
  auto p =
      std::make_unique<Process>("/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", conf});
  if (!WaitListening(*port, 20s)) return nullptr;
  return p;
}

// microsocks on loopback, its outgoing connections from kViaSocks.
std::unique_ptr<Process> startMicrosocks(int* port) {
  *port = FreePort();
  auto p = std::make_unique<Process>(
      "/usr/bin/microsocks",
      std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(*port), "-b", kViaSocks});
  if (!WaitListening(*port, 20s)) return nullptr;
  return p;
}

// An HTTPS proxy: TLS on its own port, each connection's bytes passed on to an HTTP proxy.
class TLSRelay {
 public:
  TLSRelay(const Cert& cert, int proxyPort) : proxyPort_(proxyPort) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = SSL_CTX_use_certificate_chain_file(ctx_, cert.cert.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ok_ && bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(listener_, 16) == 0;
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TLSRelay() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    for (auto& t : relays_) t.join();
    SSL_CTX_free(ctx_);
  }
  bool Ok() const { return ok_; }
  int Handshakes() const { return handshakes_; }
  int port = 0;

 private:
  void acceptLoop() {
    for (;;) {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      relays_.emplace_back([this, c] { relay(c); });
    }
  }
  void relay(int client) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    int upstream = -1;
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      upstream = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(proxyPort_));
      if (connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        pump(ssl, client, upstream);
    }
    SSL_free(ssl);
    close(client);
    if (upstream >= 0) close(upstream);
  }
  // Bytes both ways until either side closes or the relay stops.
  void pump(SSL* ssl, int client, int upstream) {
    char buf[16384];
    while (!stop_) {
      if (SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) return;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = read(upstream, buf, sizeof buf);
          if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      }
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0 || write(upstream, buf, static_cast<std::size_t>(n)) != n) return;
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int proxyPort_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // touched by the acceptor only, joined after it
};

// Arguments of an agent whose API is `apiUri`, reporting to `sink`'s aggregator.
std::vector<std::string> agentArgs(const DevSink& sink, const TempDir& dir,
                                   const std::string& apiUri) {
  auto args = AgentArgs(sink, dir);
  SetFlag(args, "api-uri", apiUri);
  return args;
}

// ---------------------------------------------------------------------------------------
// One-off outputs.

TEST(Wiring, OneOffOutputsEndWithCodeZeroBeforeAnyCheck) {
  // None of them needs a token or a host ID: they come first.
  {
    Process p(AgentPath(), {"--help-secret", "--api-token=tok-s3cret", "--log-level=6"},
              CleanAgentEnv());
    ASSERT_EQ(p.Wait(30s), 0) << p.Transcript();
    const auto out = p.StdoutLines();
    std::set<std::string> heads;
    for (const auto& l : out) heads.insert(l.substr(0, l.find('=')));
    // Hidden options are listed, with the current values, the token masked.
    for (const char* hidden : {"  -skip-certs", "  -override-os-certs", "  -fetch-config",
                               "  -robust-rate", "  -help-secret", "  -license"}) {
      EXPECT_TRUE(heads.count(hidden)) << hidden << "\n" << p.Transcript();
    }
    bool tokenMasked = false, levelShown = false;
    for (const auto& l : out) {
      tokenMasked |= std::regex_match(l, std::regex(R"(  -api-token +"<sensitive>")"));
      levelShown |= std::regex_match(l, std::regex(R"(  -log-level +"6")"));
    }
    EXPECT_TRUE(tokenMasked) << p.Transcript();
    EXPECT_TRUE(levelShown) << p.Transcript();
    EXPECT_EQ(p.Transcript().find("tok-s3cret"), std::string::npos);
  }
  {
    Process p(AgentPath(), {"--license"}, CleanAgentEnv());
    ASSERT_EQ(p.Wait(30s), 0) << p.Transcript();
    const auto out = p.StdoutLines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "px-hoststat " PX_PROJECT_VERSION
                           ", the host-metrics agent of the Pelorix monitoring family.");
    const std::string all = p.Transcript();
    for (const char* part : {"OpenSSL", "Boost", "zlib"}) {
      EXPECT_NE(all.find(part), std::string::npos) << part;
    }
  }
  {
    // The build description is empty in this build: one empty line.
    Process p(AgentPath(), {"--build-version"}, CleanAgentEnv());
    ASSERT_EQ(p.Wait(30s), 0) << p.Transcript();
    EXPECT_EQ(p.StdoutLines(), std::vector<std::string>{""}) << p.Transcript();
    EXPECT_TRUE(p.StderrLines().empty()) << p.Transcript();
  }
  {
    // The version is the build system's project version.
    Process p(AgentPath(), {"--version"}, CleanAgentEnv());
    ASSERT_EQ(p.Wait(30s), 0) << p.Transcript();
    EXPECT_EQ(p.StdoutLines(), std::vector<std::string>{"px-hoststat version " PX_PROJECT_VERSION})
        << p.Transcript();
  }
}

// ---------------------------------------------------------------------------------------
// Proxies.

struct ProxyRig {
  TempDir dir;
  Cert cert{dir, "api", "IP:127.0.0.1"};
  RecordingApi api{&cert};
  DevSink sink{dir};
  int httpProxyPort = 0, socksPort = 0;
  std::unique_ptr<Process> tinyproxy = startTinyproxy(dir, &httpProxyPort);
  std::unique_ptr<Process> microsocks = startMicrosocks(&socksPort);
  TLSRelay httpsProxy{cert, httpProxyPort};
};

// Runs the agent until its first check-in has come and it has stopped; every request it made
// must have come from `from`.
void expectEveryRequestFrom(ProxyRig& rig, const std::vector<std::string>& extraArgs,
                            const std::map<std::string, std::string>& extraEnv,
                            const std::string& from) {
  auto args = agentArgs(rig.sink, rig.dir, rig.api.URI("https"));
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  auto env = CleanAgentEnv();
  env["SSL_CERT_FILE"] = rig.cert.cert;  // the API's certificate is trusted as a system root
  for (const auto& [k, v] : extraEnv) env[k] = v;
  const std::size_t before = rig.api.Requests().size();
  Process agent(AgentPath(), args, env);
  ASSERT_TRUE(rig.api.WaitFor("POST /api/v2/hosts/4242/agents/px-hoststat/checkin", 60s))
      << agent.Transcript();
  ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
  StopAgent(agent);
  ASSERT_TRUE(agent.WaitForStderr("[event:sent]", 5s)) << agent.Transcript();
  const auto seen = rig.api.Requests();
  std::set<std::string> kinds;
  for (std::size_t i = before; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].peer, from) << seen[i].request;
    kinds.insert(seen[i].request.substr(0, seen[i].request.find(' ', 5)));
  }
  // The configuration, its report, the check-ins and the two events all took that path.
  for (const char* k :
       {"GET /api/v2/hosts/4242/agents/px-hoststat/config",
        "PUT /api/v2/hosts/4242/agents/px-hoststat/config", "POST /api/v2/events"}) {
    bool found = false;
    for (const auto& s : kinds) found |= s.rfind(k, 0) == 0;
    EXPECT_TRUE(found) << k;
  }
}

TEST(Wiring, TheApiThroughEachKindOfProxy) {
  ProxyRig rig;
  ASSERT_TRUE(rig.cert.made) << "openssl could not make a certificate";
  ASSERT_TRUE(rig.tinyproxy) << "tinyproxy did not start";
  ASSERT_TRUE(rig.microsocks) << "microsocks did not start";
  ASSERT_TRUE(rig.httpsProxy.Ok());
  const std::string tp = "127.0.0.1:" + std::to_string(rig.httpProxyPort);
  const std::string ms = "127.0.0.1:" + std::to_string(rig.socksPort);
  const std::string hp = "127.0.0.1:" + std::to_string(rig.httpsProxy.port);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string from;
  } cases[] = {
      {"no proxy", {}, {}, kDirect},
      {"HTTP proxy", {"--proxy-uri=http://" + tp}, {}, kViaHttpProxy},
      // The relay's certificate is the API's, for 127.0.0.1, trusted the same way.
      {"HTTPS proxy", {"--proxy-uri=https://" + hp}, {}, kViaHttpProxy},
      {"SOCKS5 proxy", {"--proxy-uri=socks5://" + ms}, {}, kViaSocks},
      // From the environment: the API's address is not among the exclusions, so the SOCKS
      // proxy carries it ...
      {"auto, SOCKS_SERVER, the API not excluded",
       {"--proxy-uri=auto"},
       {{"SOCKS_SERVER", ms}, {"NO_PROXY", "127.0.0.2, *.corp.example, 10.0.0.0/8"}},
       kViaSocks},
      // ... and once it is, the API is reached directly.
      {"auto, SOCKS_SERVER, the API in NO_PROXY",
       {"--proxy-uri=auto"},
       {{"SOCKS_SERVER", ms}, {"NO_PROXY", "*.corp.example, 127.0.0.1"}},
       kDirect},
      // An HTTP proxy from the environment never carries requests to loopback addresses.
      {"auto, HTTPS_PROXY, a loopback API",
       {"--proxy-uri=auto"},
       {{"HTTPS_PROXY", "http://" + tp}},
       kDirect},
      // Without proxy-uri=auto the environment is not read.
      {"SOCKS_SERVER without auto", {}, {{"SOCKS_SERVER", ms}}, kDirect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEveryRequestFrom(rig, c.args, c.env, c.from);
  }
  EXPECT_GT(rig.httpsProxy.Handshakes(), 0);
}

// ---------------------------------------------------------------------------------------
// TLS checks.

TEST(Wiring, OverrideOsCertsAndSkipCertsDecideWhichServersAreTrusted) {
  TempDir dir;
  Cert good(dir, "good", "IP:127.0.0.1");
  Cert wrongName(dir, "wrong", "DNS:wrong.example");
  ASSERT_TRUE(good.made && wrongName.made) << "openssl could not make the certificates";
  DevSink sink(dir);
  struct Case {
    std::string name;
    const Cert* served;
    std::string trusted;  // SSL_CERT_FILE, the system's roots; empty: the machine's own
    std::vector<std::string> args;
    bool accepted;
    std::string refusal;  // part of the failure line when refused
  } cases[] = {
      {"a server the system roots trust", &good, good.cert, {}, true, ""},
      {"the same with the embedded roots only",
       &good,
       good.cert,
       {"--override-os-certs"},
       false,
       "tls: failed to verify certificate for 127.0.0.1: self-signed certificate"},
      {"a trusted certificate for another name",
       &wrongName,
       wrongName.cert,
       {},
       false,
       "tls: failed to verify certificate for 127.0.0.1: IP address mismatch"},
      {"an untrusted certificate",
       &wrongName,
       "",
       {},
       false,
       "tls: failed to verify certificate for 127.0.0.1: self-signed certificate"},
      {"an untrusted certificate for another name with skip-certs",
       &wrongName,
       "",
       {"--skip-certs"},
       true,
       ""},
      {"skip-certs over the embedded roots",
       &good,
       "",
       {"--skip-certs", "--override-os-certs"},
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingApi api(c.served);
    auto args = agentArgs(sink, dir, api.URI("https"));
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto env = CleanAgentEnv();
    if (!c.trusted.empty()) env["SSL_CERT_FILE"] = c.trusted;
    Process agent(AgentPath(), args, env);
    if (c.accepted) {
      ASSERT_TRUE(api.WaitFor("POST /api/v2/hosts/4242/agents/px-hoststat/checkin", 60s))
          << agent.Transcript();
      ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
      StopAgent(agent);
    } else {
      const auto code = agent.Wait(60s);
      ASSERT_TRUE(code) << agent.Transcript();
      EXPECT_EQ(*code, 7) << agent.Transcript();
      const auto fatal = agent.WaitForStderr("failed to get config from the API:", 1s);
      ASSERT_TRUE(fatal) << agent.Transcript();
      EXPECT_NE(fatal->find(c.refusal), std::string::npos) << *fatal;
      EXPECT_TRUE(api.Requests().empty());  // no request crossed a refused handshake
    }
  }
}

}  // namespace
}  // namespace px::testing
