#pragma once
// The agent's host variables (such as the EC2 instance type), sent once after start-up.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace px::api_client {
class Client;
}
namespace px::polytick {
class Ticker;
}

namespace px::variables {

// Sends the set once, about five seconds after the call, retrying until it succeeds or the
// ticker stops; an empty set sends nothing.
void sendVarsToAPI(std::shared_ptr<api_client::Client> client,
                   const std::map<std::string, std::string>& vars, std::uint64_t hostId,
                   polytick::Ticker& ticker);

}  // namespace px::variables
