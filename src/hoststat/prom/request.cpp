/*
 * Turns the bytes of a connection into parsed HTTP/1 requests, one for each call of Next. Next
 * gathers bytes in buffer_ until headEnd finds a blank line, hands the head to ParseRequestHead
 * and drops it from the buffer, so whatever follows waits for the next call. The parser works on
 * views into the head and copies what it keeps into the request. A refusal carries the status to
 * answer with; a closed, silent or failed connection leaves the status at 0.
 */
#include "hoststat/prom/request.h"

#include <array>

namespace px::prom {

namespace {

using Clock = xnet::conn::Clock;

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The punctuation HTTP allows in methods and field names. Space, colon and '(' are not in it,
  // which is why "G(T" and "Bad name" are refused.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated list `value` holds `token` (any case).
bool listHas(std::string_view value, std::string_view token) {
  // Each turn compares one item and cuts it off with its comma: "foo, close" tries "foo", then
  // "close" once trim has taken the space.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (equalsFold(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

RequestOutcome refuse(int status, std::string why) {
  RequestOutcome o;
  o.status = status;
  o.why = std::move(why);
  return o;
}

// The next line of `rest` without its line end (CRLF or LF); advances `rest`.
std::string_view nextLine(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  // Without a line feed the whole rest is the last line and `rest` becomes empty, which ends the
  // parser's loop over the fields.
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Where the head in `buf` ends (the index just past its blank line) and how long the head is
// without that blank line; npos while it has not ended.
std::size_t headEnd(std::string_view buf, std::size_t& headLength) {
  // For "A\r\n\r\n" the first line feed is at 2, so headLength is 3 (the last line's end included)
  // and the result is 5. A blank line that has only half arrived is found later, because the
  // caller scans the grown buffer again from its start.
  for (std::size_t lf = buf.find('\n'); lf != std::string_view::npos; lf = buf.find('\n', lf + 1)) {
    // A blank line: LF LF or LF CR LF.
    if (lf + 1 < buf.size() && buf[lf + 1] == '\n') {
      headLength = lf + 1;
      return lf + 2;
    }
    if (lf + 2 < buf.size() && buf[lf + 1] == '\r' && buf[lf + 2] == '\n') {
      headLength = lf + 1;
      return lf + 3;
    }
  }
  return std::string_view::npos;
}

}  // namespace

RequestOutcome ParseRequestHead(std::string_view head, const RequestLimits& limits) {
  // Needed even after the reader's own bound: with a limit of 8192 its buffer may hold 8195 bytes,
  // and so a head of 8194 that ends in LF LF.
  if (head.size() > limits.maxHeadBytes) return refuse(431, "request head too large");
  std::string_view rest = head;
  const std::string_view line = nextLine(rest);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET  /metrics HTTP/1.1" has three.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "malformed request line");
  }
  HttpRequest r;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return refuse(400, "malformed method");
  if (target.empty() || (target[0] != '/' && target != "*")) {
    return refuse(400, "malformed request target");
  }
  for (char c : target) {
    // The cast lets bytes from 0x80 up pass; as a signed char they would be negative and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return refuse(400, "malformed request target");
    }
  }
  if (version == "HTTP/1.1") {
    r.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    r.minorVersion = 0;
    // HTTP/1.0 closes unless a Connection field below asks for keep-alive.
    r.keepAlive = false;
  } else if (version.starts_with("HTTP/") && version.size() == 8 && version[6] == '.') {
    // "HTTP/2.0" has the shape of a version and gets 505; "HTTP/1.1x" is nine characters long and
    // gets 400.
    return refuse(505, "unsupported HTTP version");
  } else {
    return refuse(400, "malformed HTTP version");
  }
  r.method = method;
  r.target = target;
  r.path = target.substr(0, target.find('?'));

  std::size_t fields = 0;
  while (!rest.empty()) {
    const std::string_view field = nextLine(rest);
    if (field.empty()) continue;  // a line end at the very end of the head
    // Counted before the field is examined: with maxFields 2 the third one is refused whatever it
    // holds.
    if (++fields > limits.maxFields) return refuse(431, "too many header fields");
    if (field[0] == ' ' || field[0] == '\t') return refuse(400, "folded header field");
    const std::size_t colon = field.find(':');
    // isToken also refuses an empty name and a space before the colon, as in "Host : a".
    if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
      return refuse(400, "malformed header field");
    }
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim(field.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        return refuse(400, "control character in header field");
      }
    }
    if (equalsFold(name, "accept")) {
      if (!r.accept.empty()) r.accept += ',';
      r.accept += value;
    } else if (equalsFold(name, "connection")) {
      if (listHas(value, "close")) r.keepAlive = false;
      if (listHas(value, "keep-alive")) r.keepAlive = true;
    } else if (equalsFold(name, "content-length")) {
      // Only zeros pass. The bytes of a body would stay in buffer_ and be taken for the next
      // request's head.
      if (value.empty() || value.find_first_not_of('0') != std::string_view::npos) {
        return refuse(413, "a request body is not accepted");
      }
    } else if (equalsFold(name, "transfer-encoding")) {
      return refuse(413, "a request body is not accepted");
    }
  }
  RequestOutcome o;
  o.request = std::move(r);
  return o;
}

RequestOutcome RequestReader::Next() {
  std::array<char, 2048> chunk;
  bool started = !buffer_.empty();
  // Bytes left from the last call already belong to a new head, so the shorter head limit applies
  // at once.
  Clock::time_point deadline = Clock::now() + (started ? limits_.head : limits_.idle);
  for (;;) {
    std::size_t headLength = 0;
    const std::size_t end = headEnd(buffer_, headLength);
    if (end != std::string_view::npos) {
      RequestOutcome o = ParseRequestHead(std::string_view(buffer_).substr(0, headLength), limits_);
      // The outcome owns copies of its strings, so the head can go; bytes after its blank line
      // stay.
      buffer_.erase(0, end);
      return o;
    }
    // Room for the head and its blank line, not more.
    if (buffer_.size() > limits_.maxHeadBytes + 2) return refuse(431, "request head too large");
    (void)c_.SetReadDeadline(deadline);
    // At least 1 after the check above, so a read of 0 bytes means the peer's end and not a full
    // buffer.
    const std::size_t room = limits_.maxHeadBytes + 3 - buffer_.size();
    Result<std::size_t> n = c_.Read(std::span<char>(chunk.data(), std::min(room, chunk.size())));
    if (!n.ok()) {
      RequestOutcome o;
      o.why = n.error().Text();
      return o;
    }
    if (*n == 0) {
      RequestOutcome o;
      o.why = started ? "connection closed inside a request" : "EOF";
      return o;
    }
    buffer_.append(chunk.data(), *n);
    if (!started) {
      started = true;
      // Set once, at the first bytes, and not renewed by later reads: a peer that sends one byte
      // at a time still has limits_.head in total.
      deadline = Clock::now() + limits_.head;
    }
  }
}

}  // namespace px::prom
