#pragma once
// The configuration's parameter store on SSM: region and credentials found the standard way
// (environment, shared files, then the metadata service).

#include <memory>

#include "awsclient/credentials.h"
#include "base/error.h"
#include "config/parameter_store.h"

namespace px::awsclient {

// Fails, with the reason, when no region can be found.
Result<std::unique_ptr<config::ParameterStore>> NewSsmParameterStore(const Getenv& env);

}  // namespace px::awsclient
