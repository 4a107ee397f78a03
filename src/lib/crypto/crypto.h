#pragma once
// Hashes, message authentication and the operating system's secure random source (the
// platform layer's), and their bytes as text. Callers see bytes only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/crypto.h"

namespace px::crypto {

using platform::HmacSha256;
using platform::Md5;
using platform::Md5Digest;
using platform::Sha256;
using platform::Sha256Digest;

// Text is hashed as its bytes.
inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Md5Digest Md5(std::string_view data) { return Md5(Bytes(data)); }
inline Sha256Digest Sha256(std::string_view data) { return Sha256(Bytes(data)); }
inline Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  return HmacSha256(Bytes(key), Bytes(data));
}

// n bytes from the operating system's cryptographically secure source.
using platform::RandomBytes;

// Lower-case hexadecimal, two digits per byte.
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace px::crypto
