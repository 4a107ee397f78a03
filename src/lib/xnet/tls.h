#pragma once
// TLS clients over our connections: server name indication, verification of the chain
// against a root set (the operating system's, the built-in one, or given roots) and of the
// host name or IP address, or no verification at all.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xnet/conn/conn.h"

namespace px::xnet {

struct TLSSettings {
  bool skip_verify = false;    // accept any certificate and any name
  bool builtin_roots = false;  // verify against the built-in roots instead of the OS's
  std::string roots_pem = {};  // when not empty, verify against these roots only
};

// A client configuration shared by the connections of one transport.
class TLSConfig {
 public:
  virtual ~TLSConfig() = default;
  // Runs the client handshake over `raw` for `serverName` (a host name or an IP address) and
  // returns the encrypted connection, or closes `raw` and fails. Reads and writes of the
  // result must come from one task at a time; Close may come from any task.
  virtual Result<conn::ConnPtr> Client(conn::ConnPtr raw, const std::string& serverName) = 0;
};

// Errors: "invalid PEM" when roots_pem holds no certificate. The built-in roots are parsed
// once per process; a built-in text without any certificate stops the program ("invalid PEM").
Result<std::shared_ptr<TLSConfig>> NewTLSConfig(const TLSSettings& s);

// The built-in root certificates, PEM text.
std::string_view BuiltinRootsPEM();

}  // namespace px::xnet
