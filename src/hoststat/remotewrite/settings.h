#pragma once
// The remote-write settings from the agent's options.

#include <chrono>
#include <string>

#include "hoststat/remotewrite/task.h"

namespace px::remotewrite {

// Credentials, in order of precedence: the bearer token, the user name and password, the user
// information of the URL (http://user:password@host/...), none.
Settings SettingsFor(const std::string& url, std::chrono::nanoseconds interval,
                     std::size_t bufferBytes, const std::string& bearerToken,
                     const std::string& username, const std::string& password,
                     const std::string& agentName, const std::string& version);

}  // namespace px::remotewrite
