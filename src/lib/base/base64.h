#pragma once
// Standard Base64 (RFC 4648, with padding), as HTTP's Basic authentication carries user and
// password.

#include <string>
#include <string_view>

namespace px {

std::string Base64(std::string_view bytes);

}  // namespace px
