// The OpenSSL back-end of SHA-256 and HMAC, the library loaded at the first digest; MD5 is
// md5.cpp and the secure random source is the kernel's.

#include "platform/crypto.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/panic.h"
#include "ossl/ossl.h"
#include "platform/posix/os_error.h"

namespace px::platform {
namespace {

// The one-shot digests fail only when the library is missing, cannot allocate or is broken; no
// caller could recover from a wrong hash, so that is an unexpected failure.
[[noreturn]] void fail(const ossl::Functions& f, const char* what) {
  unsigned long code = f.ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) f.ERR_error_string_n(code, text, sizeof text);
  throw Panic(std::string(what) + " failed: " + text);
}

const ossl::Functions& library(const char* what) {
  auto table = ossl::Load();
  if (!table.ok()) throw Panic(std::string(what) + " failed: " + table.error().Text());
  return **table;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
  const ossl::Functions& f = library("SHA-256");
  Sha256Digest out{};
  unsigned int len = 0;
  if (f.EVP_Digest(data.data(), data.size(), out.data(), &len, f.EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    fail(f, "SHA-256");
  }
  return out;
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  const ossl::Functions& f = library("HMAC-SHA256");
  if (key.size() > static_cast<std::size_t>(INT_MAX)) fail(f, "HMAC-SHA256 (key too long)");
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC() takes a null key as "no key"; an empty key must still be a valid pointer.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* k = key.empty() ? &kEmpty : key.data();
  if (f.HMAC(f.EVP_sha256(), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(),
             &len) == nullptr ||
      len != out.size()) {
    fail(f, "HMAC-SHA256");
  }
  return out;
}

// Straight from the kernel's source: the same entropy OpenSSL would seed from, without
// loading the library's random generator and provider tables into the agent's memory.
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno, "secure random source failed");
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace px::platform
