#pragma once
// Hashes, message authentication and the operating system's secure random source, from the
// system's own crypto where it has one (Windows: CNG) and from OpenSSL and the kernel
// elsewhere. Callers see bytes only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace px::platform {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest Md5(std::span<const std::uint8_t> data);
Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// n bytes from the operating system's cryptographically secure source.
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t n);

}  // namespace px::platform
