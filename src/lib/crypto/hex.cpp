/*
 * Writes each byte as two digits, high half first, into a string sized up front: 0x4f becomes
 * "4f".
 */
#include "crypto/crypto.h"

namespace px::crypto {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace px::crypto
