// The OpenSSL back-end of SHA-256 and HMAC; MD5 is md5.cpp and the secure random source is
// the kernel's.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/panic.h"
#include "crypto/crypto.h"

namespace px::crypto {
namespace {

// The one-shot digests fail only when the library cannot allocate or is broken; no caller
// could recover from a wrong hash, so that is an unexpected failure.
[[noreturn]] void fail(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  throw Panic(std::string(what) + " failed: " + text);
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> data,
                                   const char* what) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    fail(what);
  }
  return out;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
  return digest<32>(EVP_sha256(), data, "SHA-256");
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  if (key.size() > static_cast<std::size_t>(INT_MAX)) fail("HMAC-SHA256 (key too long)");
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC() takes a null key as "no key"; an empty key must still be a valid pointer.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* k = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    fail("HMAC-SHA256");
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
      return Error(std::string("secure random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace px::crypto
