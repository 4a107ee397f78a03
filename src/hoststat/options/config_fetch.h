#pragma once
// Fetching the configuration the API holds for the agent at start-up.
//
// An API that refuses the agent (401, 403 or 404: a bad token, a token without rights to the
// host, a host the API does not know) is not asked again at once: restarting on every refusal
// would ask every few seconds for ever. The agent waits instead, with gaps that double from
// 10 s up to 20 minutes (three requests an hour from the first hour on), and carries on as
// soon as the API accepts it: a host registered or a token granted later needs no restart.
// Any other first failure (the API unreachable, a server error) ends start-up with exit 7, so
// that whoever started the agent starts it again.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "api-client/client.h"
#include "config/config.h"

namespace px::options {

struct Options;

// The gap before the next request after the n-th refusal in a row (n >= 1).
std::chrono::seconds RefusalBackoff(int refusals);

// True when the API answered that it will not serve this token or host.
bool RefusedByAPI(const api_client::Reply& r);

// What the operator needs to mend a failed fetch, on one line: the error, the API's own
// account (printable characters only, bounded, the token masked), the host ID and the URL
// (password masked), and for a refusal what to check and where it is set.
std::string FetchFailure(const api_client::Reply& r, const Options& o, const config::Config& c);

// Fetches the agent's configuration; waits and asks again while the API refuses, each
// refusal logged with the gap before the next request. Ends the process with exit 7 when the
// first request fails otherwise.
std::map<std::string, std::string> FetchConfig(
    const Options& o, const config::Config& c,
    const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace px::options
