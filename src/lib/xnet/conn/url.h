#pragma once
// URLs as the proxy settings and requests use them:
//   scheme://[user[:password]@]host[:port][/path][?query][#fragment]

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::xnet::conn {

struct URL {
  std::string scheme;                   // lower case
  std::optional<std::string> user;      // percent-decoded; nullopt without user information
  std::optional<std::string> password;  // percent-decoded; nullopt without ":" in it
  std::string host;                     // host or [v6 host], with ":port" when given
  std::string path;                     // as written (still percent-encoded); empty when absent
  std::string query;                    // after "?", as written
  std::string opaque;                   // what follows "scheme:" when no "//" comes next

  // Errors read `parse "text": reason`, with any password in the text replaced by "xxxxx".
  static Result<URL> Parse(std::string_view text);

  // The host without port and brackets; the port, empty when absent.
  std::string Hostname() const;
  std::string Port() const;
  // Path and query as sent in a request line: "/" when the path is empty.
  std::string RequestURI() const;
  // The URL as text, its password shown as "xxxxx".
  std::string Redacted() const;
};

// Replaces the password of a URL-like text by "xxxxx", leaving the rest as it is.
std::string RedactURLText(std::string_view text);

}  // namespace px::xnet::conn
