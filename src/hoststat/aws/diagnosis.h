#pragma once
// A one-line diagnosis of where AWS credentials would come from, appended to the cloud tasks'
// failure messages so that a misconfigured host can be told from one that is not on EC2.

#include <functional>
#include <string>

#include "awsclient/credentials.h"

namespace px::aws {

// Whether the system reports that nothing exists at the path (other failures count as there).
using MissingFile = std::function<bool(const std::string& path)>;
bool FileMissing(const std::string& path);

// When the credentials file is there but its profile gives no keys, the reason it is passed
// over follows ("; profile default passed over: it has no aws_access_key_id ...").
std::string ExamineEnvVars(const awsclient::Getenv& env, const MissingFile& missing);
std::string ExamineEnvVars();

}  // namespace px::aws
