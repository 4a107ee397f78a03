#pragma once
// The system's conversions between IP addresses and their text forms (POSIX and Windows
// back-ends, chosen in CMake).

#include <array>
#include <cstdint>
#include <string>

namespace px::xnet::conn {

bool ParseIPv4Text(const std::string& s, std::array<std::uint8_t, 4>* out);
bool ParseIPv6Text(const std::string& s, std::array<std::uint8_t, 16>* out);
std::string IPv4Text(const std::array<std::uint8_t, 4>& b);
std::string IPv6Text(const std::array<std::uint8_t, 16>& b);

}  // namespace px::xnet::conn
