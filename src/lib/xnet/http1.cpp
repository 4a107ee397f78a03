#include "xnet/http1.h"

#include <utility>  // before Asio with C++20 and Boost 1.74

// In builds with assertions, Beast's go through boost::assertion_failed at the end of this file.
#define BOOST_ENABLE_ASSERT_DEBUG_HANDLER
#include <boost/assert.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#undef BOOST_ENABLE_ASSERT_DEBUG_HANDLER
#include <algorithm>
#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "xnet/conn_stream.h"

namespace px::xnet {

namespace detail {
boost::asio::io_context& IdleContext() {
  static auto* ctx = new boost::asio::io_context();
  return *ctx;
}
}  // namespace detail

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

Error ioError(const detail::ConnStream& s, const error_code& ec, std::size_t maxAnswerBytes,
              std::size_t bodyLimit) {
  if (!s.LastError().empty()) return Error(s.LastError());
  if (s.OverBudget())
    return Error("answer larger than " + std::to_string(maxAnswerBytes) + " bytes");
  if (ec == http::error::end_of_stream) return Error("EOF");
  if (ec == http::error::partial_message) return Error("unexpected EOF");
  if (ec == http::error::body_limit) {
    return Error("answer body larger than " + std::to_string(bodyLimit) + " bytes");
  }
  return Error("malformed HTTP response: " + ec.message());
}

Error ioError(const detail::ConnStream& s, const error_code& ec) {
  return ioError(s, ec, kMaxAnswerBytes, kMaxBodyBytes);
}

// The standard answer parser, except that trailer fields are dropped: nothing reads them, and
// kept they would cost a field record each (millions of tiny trailers, hundreds of MB).
class answerParser final : public http::response_parser<http::string_body> {
  void on_field_impl(http::field name, boost::beast::string_view nameString,
                     boost::beast::string_view value, error_code& ec) override {
    ec = {};
    if (is_header_done()) return;
    get().insert(name, nameString, value);
  }
};

}  // namespace

Error WriteRequest(conn::Conn& c, std::string_view method, std::string_view target,
                   const std::vector<Header>& headers, std::string_view body) {
  http::request<http::string_body> req;
  req.method_string(boost::beast::string_view(method.data(), method.size()));
  req.target(boost::beast::string_view(target.data(), target.size()));
  req.version(11);
  for (const auto& h : headers) {
    if (iequals(h.name, "Content-Length")) continue;
    req.insert(boost::beast::string_view(h.name.data(), h.name.size()),
               boost::beast::string_view(h.value.data(), h.value.size()));
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.set(http::field::content_length, std::to_string(body.size()));
  }
  req.body() = std::string(body);
  detail::ConnStream stream(&c);
  error_code ec;
  http::write(stream, req, ec);
  if (ec) return ioError(stream, ec);
  return Error();
}

Result<Response> ReadResponse(conn::Conn& c, bool noBody, const std::function<void()>& onHeader,
                              std::size_t maxAnswerBytes, std::size_t maxBody) {
  detail::ConnStream stream(&c);
  // Every byte of the answer passes through the buffer, chunk extensions and trailers too,
  // and the parser keeps none of them beyond the body: bounding what is read bounds the memory.
  stream.LimitReads(maxAnswerBytes);
  const std::size_t bodyLimit = std::min(maxBody, maxAnswerBytes);
  boost::beast::flat_buffer buffer;  // may already hold the start of the next answer
  std::optional<answerParser> parser;
  error_code ec;
  auto failed = [&] { return ioError(stream, ec, maxAnswerBytes, bodyLimit); };
  // Informational answers (1xx other than 101) precede the real one: passed over, a few at most.
  for (int interim = 0;; ++interim) {
    parser.emplace();
    parser->header_limit(kMaxHeaderBytes);
    parser->body_limit(bodyLimit);
    if (noBody) parser->skip(true);
    http::read_header(stream, buffer, *parser, ec);
    if (ec) return failed();
    const unsigned code = parser->get().result_int();
    if (code < 100 || code >= 200 || code == 101) break;
    if (interim == kMaxInformationalAnswers) return Error("too many 1xx informational responses");
  }
  if (onHeader) onHeader();
  // Read now: the parser counts it down as the body arrives.
  auto announced = parser->content_length();
  if (!parser->is_done()) {
    http::read(stream, buffer, *parser, ec);
    if (ec) return failed();
  }
  Response r;
  const auto& msg = parser->get();
  r.status_code = static_cast<int>(msg.result_int());
  r.status = std::to_string(r.status_code);
  if (!msg.reason().empty()) r.status += " " + std::string(msg.reason());
  for (const auto& f : msg) {
    r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  }
  if (announced) r.content_length = static_cast<std::int64_t>(*announced);
  r.body = std::move(parser->release().body());
  return r;
}

}  // namespace px::xnet

// Boost 1.74's chunked-body parser asserts that at least 5 bytes are buffered when it comes
// back to an empty body's last chunk ("0\r\n", followed by trailers or the final "\r\n"),
// but 4 are enough: a server that sends "0\r\n" and then the rest a byte at a time trips it,
// though the code after the assertion handles that case (later Boost releases relax it). Builds
// with assertions would abort on such an answer; that one assertion is passed over, every
// other one still aborts.
namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(file, "beast/http/impl/basic_parser.ipp")) {
    return;
  }
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
  std::abort();
}

}  // namespace boost
