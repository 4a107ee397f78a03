#include "xnet/conn/url.h"

#include <cctype>

namespace px::xnet::conn {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes: "a%2Fb" becomes "a/b". A "%" without two hex digits after it is an
// error that quotes up to three characters, which is why URL::Parse takes care over what it
// repeats. "+" is left as it is.
Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      return Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    }
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// Checks the ":port" after a host: empty, or ":" and digits. A number above 65535 can name no
// port; the system's lookup would wrap it around to another one (99999 to 34463).
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  std::size_t value = 0;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Checked after each digit, so a long run of digits stops here before `value` can overflow.
    if (value > 65535) return false;
  }
  return true;
}

Error checkHost(std::string_view host) {
  // A bracketed host holds colons of its own, so the port is looked for after the "]" only.
  if (!host.empty() && host[0] == '[') {
    auto end = host.find(']');
    if (end == std::string_view::npos) return Error("missing ']' in host");
    auto port = host.substr(end + 1);
    if (!validOptionalPort(port)) {
      return Error("invalid port \"" + std::string(port) + "\" after host");
    }
    return Error();
  }
  // The last colon starts the port: "host:80" checks ":80", and a bare "host:" passes with an
  // empty port.
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos && !validOptionalPort(host.substr(colon))) {
    return Error("invalid port \"" + std::string(host.substr(colon)) + "\" after host");
  }
  for (char c : host) {
    // Refuses the space as well as control characters; parseURL has let the space through.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
      return Error("invalid character in host name");
    }
  }
  return Error();
}

// Splits off the scheme; empty scheme when the text has none.
Result<std::pair<std::string, std::string_view>> getScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so text starting with a digit, such as an IPv4 address,
      // is taken as having none.
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      std::string scheme(raw.substr(0, i));
      for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return std::pair<std::string, std::string_view>{scheme, raw.substr(i + 1)};
    }
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

Result<URL> parseURL(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("invalid control character in URL");
    }
  }
  URL u;
  auto sch = getScheme(raw);
  if (!sch.ok()) return sch.error();
  u.scheme = sch->first;
  std::string_view rest = sch->second;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 1) != "/" && !u.scheme.empty()) {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty() && rest.substr(0, 2) != "//") {
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto colon = info.find(':');
      auto user = unescape(info.substr(0, colon));
      if (!user.ok()) return user.error();
      u.user = *user;
      if (colon != std::string_view::npos) {
        auto pass = unescape(info.substr(colon + 1));
        if (!pass.ok()) return pass.error();
        u.password = *pass;
      }
    }
    if (Error e = checkHost(authority); !e.ok()) return e;
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

}  // namespace

std::string RedactURLText(std::string_view text) {
  // Without a scheme the user information starts the text. It ends at the last "@": a password
  // may hold "/", "?" or "#" that should have been escaped, and must not show either way.
  auto start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  auto at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  // "user:pw@host" becomes "user:xxxxx@host". Without a colon there is no password to hide, and
  // the text comes back unchanged.
  auto colon = text.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "xxxxx";
  out += text.substr(at);
  return out;
}

Result<URL> URL::Parse(std::string_view text) {
  auto u = parseURL(text);
  if (u.ok()) return u;
  const std::string shown = RedactURLText(text);
  if (shown == text) return Error("parse \"" + shown + "\": " + u.error().Text());
  // The reason may quote pieces of the password: it is taken from the text as shown, and when
  // that parses, the fault was in the user information.
  auto again = parseURL(shown);
  return Error("parse \"" + shown +
               "\": " + (again.ok() ? "invalid userinfo" : again.error().Text()));
}

// Host without port or brackets: "[::1]:80" gives "::1", and "h:80" gives "h".
std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto end = h.find(']');
    return std::string(h.substr(1, end == std::string_view::npos ? h.npos : end - 1));
  }
  auto colon = h.rfind(':');
  return std::string(h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = host;
  auto end = h.find(']');
  auto colon = h.rfind(':');
  // A colon before the "]" belongs to an IPv6 address: "[::1]" has no port, while "[::1]:443"
  // gives "443".
  if (colon == std::string_view::npos || (end != std::string_view::npos && colon < end)) return "";
  return std::string(h.substr(colon + 1));
}

std::string URL::RequestURI() const {
  // A request line needs a path, so an empty one becomes "/": with the query "a=1" the result is
  // "/?a=1".
  std::string uri = path.empty() ? "/" : path;
  if (!query.empty()) uri += "?" + query;
  return uri;
}

std::string URL::Redacted() const {
  std::string s = scheme + ":";
  if (!opaque.empty()) return s + opaque + (query.empty() ? "" : "?" + query);
  s += "//";
  if (user) {
    s += *user;
    // Tests whether a password is present, not what it holds, so an empty one shows as "xxxxx"
    // too, and the length of a real one is not given away.
    if (password) s += ":xxxxx";
    s += "@";
  }
  s += host + path;
  if (!query.empty()) s += "?" + query;
  return s;
}

}  // namespace px::xnet::conn
