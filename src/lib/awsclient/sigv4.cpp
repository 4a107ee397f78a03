/*
 * Computes the Signature Version 4 of a request, keeping no state between calls. SignV4 splits the
 * target into path and query, brings these and the headers to canonical form, hashes the result
 * into the string to sign, then signs that with a key derived from the secret, day, region and
 * service. It adds no headers: the caller must put Host, the date and a session token, if there is
 * one, into the input and send the same values. The helpers must keep their output byte for byte,
 * since one different byte changes the signature.
 */
#include "awsclient/sigv4.h"

#include <algorithm>
#include <utility>

#include "awsclient/answers.h"
#include "crypto/crypto.h"

namespace px::awsclient {

namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

// Gives -1 for anything else, which tells uriDecode to leave the percent sign alone.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string uriDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    // i + 2 is the index of the second digit and must lie inside the input, so "a%4" stays as it
    // is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The path with "." and ".." segments resolved and empty segments dropped; a trailing "/"
// stays.
std::string normalizePath(std::string_view path) {
  // For "/a/./b/../c/" this collects a and b, drops b at "..", adds c and gives "/a/c/"; a ".."
  // with nothing left to drop is ignored.
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  // As in RFC 3986: a path ending in a "." or ".." segment names a directory.
  if (path.ends_with("/") || path.ends_with("/.") || path.ends_with("/..")) out += '/';
  return out;
}

std::string canonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  // Decoding first keeps a path that is already encoded from being encoded twice: "%20" becomes a
  // space and then "%20" again, not "%2520".
  return UriEncode(uriDecode(normalizePath(path)), true);
}

std::string canonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view kv = query.substr(i, j - i);
    if (!kv.empty()) {
      std::size_t eq = kv.find('=');
      std::string_view k = kv.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : kv.substr(eq + 1);
      // A parameter without "=" gets an empty value, so the query "b&a=1" comes out as "a=1&b=".
      params.emplace_back(UriEncode(uriDecode(k)), UriEncode(uriDecode(v)));
    }
    i = j + 1;
  }
  // Sorting has to follow the encoding, because the order is that of the encoded names, then of
  // the encoded values.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks (and folded line breaks) made one
// space.
std::string trimValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    // The space is written only once another character follows, which drops trailing blanks; the
    // test on out drops leading ones.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string hexSha256(std::string_view s) { return crypto::Hex(crypto::Sha256(s)); }

std::string hmac(std::string_view key, std::string_view data) {
  auto d = crypto::HmacSha256(key, data);
  // Raw bytes, not hex, because the result serves as the key of the next step in SignV4.
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

std::string UriEncode(std::string_view s, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The bound on c keeps out bytes that a locale may count as letters.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += ch;
    } else if (c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string AmzDate(long long unixSeconds) {
  return FormatIsoTime(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)),
                       true);
}

Signature SignV4(const SignInput& in, const Credentials& creds) {
  std::string_view target = in.target;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  // Headers by lower-case name, sorted; repeated names joined with ",".
  std::vector<std::pair<std::string, std::string>> headers;
  for (const SignHeader& h : in.headers) {
    std::string name = lower(h.name);
    std::string value = trimValue(h.value);
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const auto& p) { return p.first == name; });
    if (it == headers.end()) {
      headers.emplace_back(std::move(name), std::move(value));
    } else {
      it->second += "," + value;
    }
  }
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  Signature s;
  // canonicalHeaders already ends its last line, so the "\n" after it makes the blank line before
  // the signed names.
  s.canonicalRequest = in.method + "\n" + canonicalPath(path) + "\n" + canonicalQuery(query) +
                       "\n" + canonicalHeaders + "\n" + signedHeaders + "\n" + hexSha256(in.body);
  // "20150830T123600Z" gives the day "20150830". The same scope goes into the string to sign and
  // the Authorization value, and the two must agree.
  std::string day = in.amzDate.substr(0, 8);
  std::string scope = day + "/" + in.region + "/" + in.service + "/aws4_request";
  s.stringToSign = std::string(kAlgorithm) + "\n" + in.amzDate + "\n" + scope + "\n" +
                   hexSha256(s.canonicalRequest);
  // The output of one HMAC is the key of the next, in the fixed order day, region, service,
  // terminator; another order gives another signature.
  std::string key = hmac("AWS4" + creds.SecretAccessKey, day);
  key = hmac(key, in.region);
  key = hmac(key, in.service);
  key = hmac(key, "aws4_request");
  std::string sig = crypto::Hex(crypto::HmacSha256(key, s.stringToSign));
  s.authorization = std::string(kAlgorithm) + " Credential=" + creds.AccessKeyId + "/" + scope +
                    ", SignedHeaders=" + signedHeaders + ", Signature=" + sig;
  return s;
}

}  // namespace px::awsclient
