#pragma once
// Hashes, message authentication and the operating system's secure random source. One small
// header so that each platform can pick its own back-end in CMake; callers see bytes only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace px::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest Md5(std::span<const std::uint8_t> data);
Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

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
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t n);

// Lower-case hexadecimal, two digits per byte.
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace px::crypto
