// Cost of one API-like request through the transport on loopback: a new connection per
// request (the transport keeps none alive), HTTP and HTTPS with a full TLS handshake.

#include <benchmark/benchmark.h>

#include "testing/xnet/servers.h"
#include "xnet/http.h"

namespace px::xnet {
namespace {

void roundTrips(benchmark::State& state, const testing::WebServer& server, bool tls) {
  TransportOptions o;
  if (tls) o.roots_pem = testing::TestCerts().rootPEM;
  auto t = NewTransport(o);
  if (!t.ok() || !server.Ok()) {
    state.SkipWithError("no transport or server");
    return;
  }
  Request req;
  req.method = "POST";
  req.url = std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
            std::to_string(server.Port()) + "/echo";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer token"}};
  req.body = std::string(300, 'x');
  req.timeout = std::chrono::seconds(60);
  for (auto _ : state) {
    auto r = (*t)->RoundTrip(req);
    if (!r.ok() || r->status_code != 200) {
      state.SkipWithError("request failed");
      return;
    }
    benchmark::DoNotOptimize(r->body.data());
  }
}

void BM_RoundTripHTTP(benchmark::State& state) {
  testing::WebServer server;
  roundTrips(state, server, false);
}
BENCHMARK(BM_RoundTripHTTP)->Unit(benchmark::kMicrosecond);

void BM_RoundTripHTTPS(benchmark::State& state) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.leafCert, certs.leafKey);
  roundTrips(state, server, true);
}
BENCHMARK(BM_RoundTripHTTPS)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace px::xnet

BENCHMARK_MAIN();
