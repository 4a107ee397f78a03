/*
 * Turns bytes from the secure random source into hex text, throwing if the source fails.
 */
#include "core/uuid/uuid.h"

#include "base/panic.h"
#include "crypto/crypto.h"

namespace px::uuid {

std::string Rand(std::size_t n) {
  auto bytes = crypto::RandomBytes(n);
  if (!bytes.ok()) throw Panic("uuid: " + bytes.error().Text());
  return crypto::Hex(*bytes);
}

}  // namespace px::uuid
