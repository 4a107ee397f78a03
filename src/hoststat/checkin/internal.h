#pragma once
// State shared by the files of the check-in package.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api-client/records.h"

namespace px::api_client {
class Client;
}

namespace px::checkin {

struct Registry {
  std::mutex mu;  // the process-wide lock; taken after a handle's lock, never before
  std::map<std::string, api_client::AgentTaskStatus> table;  // guarded by mu
  api_client::AgentStatus status;                            // the template, guarded by mu
  std::string agentName;                                     // guarded by mu
  std::shared_ptr<api_client::Client> client;                // guarded by mu
};

Registry& registry();

}  // namespace px::checkin
