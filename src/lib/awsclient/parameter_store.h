#pragma once
// The configuration's parameter store on SSM: region and credentials found the standard way
// (environment, shared files, then the metadata service) when the store is first read, so
// that making the store (which happens before --version is answered) never waits for them.
//
// A listing of one path is cut short with an error naming the path when the service hands
// back a continuation token it already gave, or still has more after kMaxParameterPages
// pages: a misbehaving answer then ends start-up with a reason instead of looping for ever.

#include <memory>

#include "awsclient/credentials.h"
#include "base/error.h"
#include "config/parameter_store.h"

namespace px::awsclient {

// Pages of one path read at most: ten parameters each (the service's default page size), so
// ten thousand parameters, the standard tier's limit per account and region.
inline constexpr int kMaxParameterPages = 1000;

// Never fails: a missing region is reported by the first read, as "Failed to create ssm
// client: " and the reason.
Result<std::unique_ptr<config::ParameterStore>> NewSsmParameterStore(const Getenv& env);

}  // namespace px::awsclient
