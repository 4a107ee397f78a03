// The Windows back-end of the hashes and the secure random source: CNG (bcrypt.dll), which
// every supported Windows version carries, so the agent needs no crypto library of its own.

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "base/format.h"
#include "base/panic.h"
#include "platform/crypto.h"

namespace px::platform {
namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// The one-shot digests fail only when the system library is broken or out of memory; no caller
// could recover from a wrong hash, so that is an unexpected failure.
[[noreturn]] void fail(const char* what, NTSTATUS status) {
  throw Panic(Sprintf("%s failed: NTSTATUS 0x%08x", what, static_cast<unsigned long>(status)));
}

// Feeds data in pieces that fit the ULONG length of the CNG calls.
void hashData(BCRYPT_HASH_HANDLE h, std::span<const std::uint8_t> data, const char* what) {
  while (!data.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), ULONG_MAX));
    const NTSTATUS s = BCryptHashData(h, const_cast<PUCHAR>(data.data()), n, 0);
    if (!succeeded(s)) fail(what, s);
    data = data.subspan(n);
  }
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(LPCWSTR algorithm, std::span<const std::uint8_t> key, bool hmac,
                                   std::span<const std::uint8_t> data, const char* what) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS s =
      BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
  if (!succeeded(s)) fail(what, s);
  BCRYPT_HASH_HANDLE h = nullptr;
  // An empty HMAC key is a valid key; CNG wants a non-null pointer with it.
  static UCHAR empty = 0;
  PUCHAR k = key.empty() ? &empty : const_cast<PUCHAR>(key.data());
  if (key.size() > ULONG_MAX) fail(what, 0);
  s = BCryptCreateHash(alg, &h, nullptr, 0, hmac ? k : nullptr,
                       hmac ? static_cast<ULONG>(key.size()) : 0, 0);
  if (!succeeded(s)) {
    BCryptCloseAlgorithmProvider(alg, 0);
    fail(what, s);
  }
  std::array<std::uint8_t, N> out{};
  try {
    hashData(h, data, what);
    s = BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0);
    if (!succeeded(s)) fail(what, s);
  } catch (...) {
    BCryptDestroyHash(h);
    BCryptCloseAlgorithmProvider(alg, 0);
    throw;
  }
  BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

}  // namespace

Md5Digest Md5(std::span<const std::uint8_t> data) {
  return digest<16>(BCRYPT_MD5_ALGORITHM, {}, false, data, "MD5");
}

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
  return digest<32>(BCRYPT_SHA256_ALGORITHM, {}, false, data, "SHA-256");
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return digest<32>(BCRYPT_SHA256_ALGORITHM, key, true, data, "HMAC-SHA256");
}

Result<std::vector<std::uint8_t>> RandomBytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t done = 0;
  while (done < n) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, 1 << 20));
    const NTSTATUS s =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!succeeded(s)) {
      return Error(
          Sprintf("secure random source failed: NTSTATUS 0x%08x", static_cast<unsigned long>(s)));
    }
    done += chunk;
  }
  return out;
}

}  // namespace px::platform
