#pragma once
// The configuration in effect, as the agent reports it to the API.

#include "api-client/records.h"
#include "config/config.h"

namespace px::options {

// Every option with its value, source and sensitive flag. A sensitive option's value is sent as
// "<sensitive>" and the password of a URL (a proxy's, say) as "xxxxx": the report is shown to
// people, the secrets themselves stay on the host.
api_client::ConfigData ConfigReport(const config::CurrentOptions& current);

}  // namespace px::options
