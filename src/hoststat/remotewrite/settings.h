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

// Whether a receiver at `url` is reached without the proxy of `proxyUri`: a receiver on this
// host (localhost, 127.0.0.0/8, ::1) is, as with proxies taken from the environment ("auto"),
// since a proxy would take the request to a loopback address of its own.
bool BypassesProxy(const std::string& url, const std::string& proxyUri);

}  // namespace px::remotewrite
