#include "awsclient/parameter_store.h"

#include <set>
#include <string>

#include "awsclient/client.h"
#include "awsclient/imds.h"

namespace px::awsclient {

namespace {

class SsmParameterStore final : public config::ParameterStore {
 public:
  explicit SsmParameterStore(Getenv env) : env_(std::move(env)) {}

  Result<config::ParametersPage> GetParametersByPath(const std::string& path, bool withDecryption,
                                                     const std::string& nextToken) override {
    if (Error err = open(); !err.ok()) return err;
    // A call without a token starts a listing of `path`; each later one continues it.
    if (nextToken.empty() || path != path_) {
      path_ = path;
      sent_.clear();
      pages_ = 0;
    }
    if (!nextToken.empty()) sent_.insert(nextToken);
    pages_++;
    auto page = client_->GetParametersByPath(path, withDecryption, nextToken);
    if (!page.ok()) return page.error();
    if (!page->NextToken.empty()) {
      if (sent_.count(page->NextToken)) {
        return Error("parameter store path " + path + ": the service repeated a NextToken after " +
                     std::to_string(pages_) + " pages; reading stopped");
      }
      if (pages_ >= kMaxParameterPages) {
        return Error("parameter store path " + path + ": more than " +
                     std::to_string(kMaxParameterPages) + " pages; reading stopped");
      }
    }
    config::ParametersPage out;
    for (SsmParameter& p : page->Parameters) {
      out.Parameters.push_back({std::move(p.Name), std::move(p.Value)});
    }
    out.NextToken = std::move(page->NextToken);
    return out;
  }

 private:
  // The client, made at the first read: that is when the region is looked for.
  Error open() {
    if (client_) return Error();
    auto imds = std::make_shared<Imds>(ImdsOptionsFromEnv(env_));
    auto region = DiscoverRegion(env_, imds.get());
    if (!region.ok()) return Error("Failed to create ssm client: " + region.error().Text());
    if (!ValidRegion(*region))
      return Error("Failed to create ssm client: invalid AWS region " + *region);
    ClientOptions o;
    o.env = env_;
    o.credentials = std::make_shared<CredentialChain>(env_, imds);
    client_ = std::make_unique<Client>(*region, o);
    return Error();
  }

  Getenv env_;
  std::unique_ptr<Client> client_;
  // The listing under way: its path, the tokens sent for it and the pages read.
  std::string path_;
  std::set<std::string> sent_;
  int pages_ = 0;
};

}  // namespace

Result<std::unique_ptr<config::ParameterStore>> NewSsmParameterStore(const Getenv& env) {
  return std::unique_ptr<config::ParameterStore>(new SsmParameterStore(env));
}

}  // namespace px::awsclient
