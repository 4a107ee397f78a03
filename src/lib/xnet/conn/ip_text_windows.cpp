/*
 * Converts IP addresses to and from text with the Winsock functions inet_pton and inet_ntop.
 */
#include "xnet/conn/ip_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace px::xnet::conn {

bool ParseIPv4Text(const std::string& s, std::array<std::uint8_t, 4>* out) {
  // Success is exactly 1: malformed text gives 0 and an error -1, which a plain truth test would
  // accept.
  return inet_pton(AF_INET, s.c_str(), out->data()) == 1;
}

bool ParseIPv6Text(const std::string& s, std::array<std::uint8_t, 16>* out) {
  return inet_pton(AF_INET6, s.c_str(), out->data()) == 1;
}

std::string IPv4Text(const std::array<std::uint8_t, 4>& b) {
  // Zero-filled, so a failed conversion yields an empty string.
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, b.data(), buf, sizeof buf);
  return buf;
}

std::string IPv6Text(const std::array<std::uint8_t, 16>& b) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, b.data(), buf, sizeof buf);
  return buf;
}

}  // namespace px::xnet::conn
