#pragma once
// UTF-8 and UTF-16 conversions for the service code's calls of the wide Windows API.

#include <string>
#include <string_view>

namespace px::service {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace px::service
