// Fixed translation of PDH statuses into error texts.

#include <cstdint>
#include <optional>

#include "base/format.h"
#include "w32/w32.h"

namespace px::w32 {
namespace {

// The texts are string literals, so the pointer stays valid for the whole run and is not to be
// freed. Null tells PdhError to build a generic text; kPdhNoData and kPdhInvalidData are among the
// statuses that take that path.
const char* describe(std::uint32_t status) {
  switch (status) {
    case 0x800007D0:
      return "Unable to connect to the specified computer, or the computer is offline.";
    case 0x800007D1:
      return "The specified instance is not present.";
    case 0x800007D2:
      return "There is more data to return than would fit in the supplied buffer. Allocate a "
             "larger buffer and call the function again.";
    case 0xC0000BB8:
      return "The specified object is not found on the system.";
    case 0xC0000BB9:
      return "The specified counter could not be found.";
    case 0xC0000BBB:
      return "A PDH function could not allocate enough temporary memory to complete the "
             "operation. Close some applications or extend the page file and retry the "
             "function.";
    case 0xC0000BBC:
      return "The handle is not a valid PDH object.";
    case 0xC0000BBD:
      return "A required argument is missing or incorrect.";
    case 0xC0000BBE:
      return "Unable to find the specified function.";
    case 0xC0000BBF:
      return "No counter was specified.";
    case 0xC0000BC0:
      return "Unable to parse the counter path. Check the format and syntax of the specified "
             "path.";
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<PDH_ERROR> PdhError(std::uint32_t status) {
  // Success must leave before the lookup, which has no text for 0 and would turn it into an
  // unimplemented error.
  if (status == 0) return std::nullopt;
  const char* text = describe(status);
  return PDH_ERROR{status,
                   text ? std::string(text) : Sprintf("Unimplemented error, code 0x%X", status)};
}

// Only the text goes into the Error. A caller that must act on the number uses PdhError, whose
// record keeps the status in Code.
Error PdhErrorCode(std::uint32_t status) {
  auto e = PdhError(status);
  return e ? Error(e->Description) : Error();
}

}  // namespace px::w32
