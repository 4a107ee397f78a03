/*
 * Answers an HTTP API under /api/v2 and reports what arrives. Each request passes through
 * handle(), which first applies the mode in the fault file, then checks the token, path, encoding,
 * content type and JSON type, and stops at the first failure. Profiles are decoded and saved to
 * files, while other bodies go to opts.report as text. Handlers run on the server's worker
 * threads, so the report callback can be called concurrently.
 */
#include "api_stub.h"

#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "testing/http/httploop.h"

namespace px::devsink {

namespace {

using nlohmann::json;

// The endpoints, relative to /api/v2, and the JSON type each body must have.
struct Endpoint {
  const char* method;
  std::regex path;
  const char* name;
  json::value_t bodyType;
};

const std::vector<Endpoint>& endpoints() {
  // Built once, since compiling the expressions is costly. They are matched against the whole
  // path, so "/hosts/7/tags" does not fall to the "/hosts/\d+" entry and the order of the entries
  // does not matter.
  static const std::vector<Endpoint> eps = {
      {"POST", std::regex(R"(/hosts/\d+/agents/[^/]+/checkin)"), "checkin", json::value_t::object},
      {"GET", std::regex(R"(/hosts/\d+/agents/[^/]+/config)"), "config", json::value_t::object},
      {"PUT", std::regex(R"(/hosts/\d+/agents/[^/]+/config/current)"), "config-report",
       json::value_t::object},
      {"POST", std::regex(R"(/hosts/\d+/agents/[^/]+/profiles/[^/]+)"), "profile",
       json::value_t::string},
      {"POST", std::regex(R"(/events)"), "event", json::value_t::object},
      {"PUT", std::regex(R"(/hosts/\d+)"), "host-properties", json::value_t::object},
      {"PUT", std::regex(R"(/hosts/\d+/variables)"), "variables", json::value_t::object},
      {"PUT", std::regex(R"(/hosts/\d+/tags)"), "tags", json::value_t::object},
  };
  return eps;
}

// Saves one uploaded profile under a name of its own; returns the path, empty on failure.
// The kind comes from the request path, so only letters and digits of it reach the name.
std::string saveProfile(const std::string& dir, const std::string& kind, const std::string& bytes) {
  // Atomic because uploads can be handled in parallel. The counter keeps names apart within a
  // process, the process id between processes running at once.
  static std::atomic<int> seq{0};
  std::string safeKind;
  for (char c : kind) safeKind += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::string base = dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  }
  std::string path = base + "/px-profile-" + std::to_string(getpid()) + "-" +
                     std::to_string(++seq) + "-" + safeKind + ".prof";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test below, so that an error while flushing the last bytes also counts as a
  // failure.
  f.close();
  return f ? path : "";
}

// The first word of the fault file; empty when there is none.
std::string faultMode(const std::string& file) {
  if (file.empty()) return "";
  // The file is opened anew on each call, so a change takes effect while the stub runs. A missing
  // file leaves the word empty.
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

// Turns each group of four characters into 24 bits and those into up to three bytes. "TWE=" gives
// 19, 22, 4 and a padding 0, together 0x4D6100; with one pad the first two bytes are kept, "Ma".
// Empty input succeeds with empty output. After a failure `out` may hold the groups decoded so
// far.
bool DecodeBase64(const std::string& in, std::string& out) {
  if (in.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int pad = (in[i + 2] == '=') + (in[i + 3] == '=');
    // Padding may only end the last group.
    if (pad > 0 && i + 4 != in.size()) return false;
    // Rejects a group such as "TW=E", where a character follows the padding.
    if (in[i + 2] == '=' && in[i + 3] != '=') return false;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
      // Padding counts as zero bits. A "=" in the first two places is not covered by `pad`, so
      // value() returns -1 for it and the input is refused.
      int d = k >= 4 - pad ? 0 : value(in[i + k]);
      if (d < 0) return false;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return true;
}

// Inflates in pieces of up to 16384 bytes. Success needs the end of the gzip stream, so the
// checksum in its trailer has been verified; after a failure `out` may hold partial data.
bool Gunzip(const std::string& in, std::string& out) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  out.clear();
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
    // Room left in the buffer with no input remaining means the stream stopped early. A full
    // buffer may still have output waiting, so that case goes round again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Replaces the value of each element marked sensitive:
// {"Elems":{"k":{"value":"x","sensitive":true}}} comes back with "<sensitive>" in place of "x".
// Text that does not have this shape is returned unchanged.
std::string MaskSensitive(const std::string& text) {
  // The ordered type keeps the members in the order they were sent. With exceptions off, invalid
  // text gives a discarded value, which fails the is_object() test below.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("Elems") || !j["Elems"].is_object()) return text;
  for (auto& [name, elem] : j["Elems"].items()) {
    if (elem.is_object() && elem.value("sensitive", false)) elem["value"] = "<sensitive>";
  }
  return j.dump();
}

struct ApiStub::Impl {
  ApiStubOptions opts;
  httplib::Server server;
  httploop::Loop loop;
  std::atomic<bool> stopping{false};

  // Answers as the fault file says; false when the request is to be answered normally.
  bool injectFault(const std::string& line, httplib::Response& res) {
    std::string mode = faultMode(opts.faultFile);
    if (mode == "hang") {
      opts.report("api " + line + " -> held (fault file says hang)");
      // The wait ends when the file's first word changes or Stop() is called. The mode read last
      // then decides: a change from "hang" to "500" answers this request with 500, while an
      // emptied file lets it be handled normally.
      while (!stopping && mode == "hang") {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the file
        mode = faultMode(opts.faultFile);
      }
      opts.report("api " + line + " -> released");
    }
    if (mode == "500") {
      res.status = 500;
      res.set_content("internal error\n", "text/plain");
      opts.report("api " + line + " -> 500 (fault file)");
      return true;
    }
    if (mode == "garbage") {
      res.status = 200;
      res.set_content("<html>\x01\x02 not json", "application/json");
      opts.report("api " + line + " -> 200 garbage (fault file)");
      return true;
    }
    return false;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string line = req.method + " " + req.path;
    // Faults come before the checks, so they also hit requests with a bad token or an unknown
    // path.
    if (injectFault(line, res)) return;
    // Sets the status and reports the reason, but sends no body with it.
    auto fail = [&](int code, const std::string& why) {
      res.status = code;
      opts.report("api " + line + " -> " + std::to_string(code) + " " + why);
    };
    if (req.get_header_value("Authorization") != "Bearer " + opts.token) {
      return fail(401, "bad or missing bearer token");
    }
    const std::string prefix = "/api/v2";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // "/api/v2/events" leaves "/events" for the endpoint table.
    if (req.path.rfind(prefix, 0) != 0) return fail(404, "not under /api/v2");
    std::string rel = req.path.substr(prefix.size());
    const Endpoint* ep = nullptr;
    for (const auto& e : endpoints()) {
      if (req.method == e.method && std::regex_match(rel, e.path)) {
        ep = &e;
        break;
      }
    }
    if (!ep) return fail(404, "no such endpoint");

    std::string body = req.body;
    if (req.get_header_value("Content-Encoding") == "gzip") {
      // The HTTP library may already have inflated the body (it refuses a broken one itself);
      // a body that still starts with the gzip magic is inflated here.
      bool compressed = body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f &&
                        static_cast<unsigned char>(body[1]) == 0x8b;
      std::string plain;
      // A body that arrives already inflated skips this step and is used as it is.
      if (compressed && !Gunzip(req.body, plain)) return fail(400, "body is not valid gzip");
      if (compressed) body = plain;
    } else if (!body.empty()) {
      return fail(400, "body not gzip-compressed");
    }
    if (req.get_header_value("Content-Type") != "application/json") {
      return fail(400, "Content-Type is not application/json");
    }
    // The HTTP library does not read the body of a GET; the agent's "{}" is taken as read.
    if (req.method == "GET" && body.empty()) body = "{}";
    // With exceptions off, a broken body gives a discarded value and so a 400 answer.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return fail(400, "body is not JSON");
    if (parsed.type() != ep->bodyType) return fail(400, "body has the wrong JSON type");

    // Masking affects only the reported text; the checks above used the real body.
    std::string shown =
        !opts.rawBodies && std::string(ep->name) == "config-report" ? MaskSensitive(body) : body;
    if (std::string(ep->name) == "profile") {
      // A profile is binary data: saved decoded, and named instead of printed.
      std::string bytes;
      if (!DecodeBase64(parsed.get<std::string>(), bytes)) return fail(400, "body is not Base64");
      // The kind is the last part of the path: "/hosts/7/agents/a/profiles/cpu" gives "cpu".
      std::string path = saveProfile(opts.profileDir, rel.substr(rel.rfind('/') + 1), bytes);
      if (path.empty()) return fail(500, "cannot save the profile");
      shown = "saved " + std::to_string(bytes.size()) + " bytes to " + path;
    }
    std::string answer;
    // Only these two endpoints answer with a body; the others send a bare 200.
    if (std::string(ep->name) == "config") {
      answer = opts.configJson.empty() ? "{}" : opts.configJson;
    } else if (std::string(ep->name) == "config-report") {
      answer = "{}";
    }
    res.status = 200;
    if (!answer.empty()) res.set_content(answer, "application/json");
    opts.report("api " + std::string(ep->name) + " " + line + " -> 200 " + shown);
  }
};

ApiStub::ApiStub(ApiStubOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  // The handler captures `this`, so the stub must stay at its address while the server runs.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", h);
  impl_->server.Post(".*", h);
  impl_->server.Put(".*", h);
  // No endpoint takes DELETE, but registering it brings such requests to handle(), where they are
  // checked and reported like the rest.
  impl_->server.Delete(".*", h);
}

ApiStub::~ApiStub() { Stop(); }

int ApiStub::Start(const std::string& host, int port) {
  // Port 0 lets the system choose. Both ways give the port actually bound, or a negative number on
  // failure.
  int bound = port == 0 ? impl_->server.bind_to_any_port(host.c_str())
                        : (impl_->server.bind_to_port(host.c_str(), port) ? port : -1);
  if (bound < 0) return -1;
  impl_->loop.Start(impl_->server);
  return bound;
}

void ApiStub::Stop() {
  // Set before the loop is stopped, because a request held by the "hang" fault would otherwise
  // keep its worker thread until the file changes.
  impl_->stopping = true;
  impl_->loop.Stop();
}

}  // namespace px::devsink
