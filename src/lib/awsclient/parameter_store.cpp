/*
 * Adapts the SSM client to the configuration's ParameterStore interface. NewSsmParameterStore
 * settles the region, builds a client with a credential chain and hands it to the adapter, which
 * owns it. The adapter asks for one page per call and copies out NextToken, so following it is
 * left to the caller.
 */
#include "awsclient/parameter_store.h"

#include "awsclient/client.h"
#include "awsclient/imds.h"

namespace px::awsclient {

namespace {

class SsmParameterStore final : public config::ParameterStore {
 public:
  explicit SsmParameterStore(std::unique_ptr<Client> client) : client_(std::move(client)) {}

  Result<config::ParametersPage> GetParametersByPath(const std::string& path,
                                                     bool withDecryption,
                                                     const std::string& nextToken) override {
    auto page = client_->GetParametersByPath(path, withDecryption, nextToken);
    if (!page) return page.error();
    config::ParametersPage out;
    for (SsmParameter& p : page->Parameters) {
      out.Parameters.push_back({std::move(p.Name), std::move(p.Value)});
    }
    out.NextToken = std::move(page->NextToken);
    return out;
  }

 private:
  std::unique_ptr<Client> client_;
};

}  // namespace

Result<std::unique_ptr<config::ParameterStore>> NewSsmParameterStore(const Getenv& env) {
  // The region lookup and the credential chain are given this same metadata client, and so one
  // cached session token.
  auto imds = std::make_shared<Imds>(ImdsOptionsFromEnv(env));
  auto region = DiscoverRegion(env, imds.get());
  if (!region) return region.error();
  if (!ValidRegion(*region)) return Error("invalid AWS region " + *region);
  ClientOptions o;
  o.env = env;
  o.credentials = std::make_shared<CredentialChain>(env, imds);
  // The base-class pointer is spelled out because Result converts from exactly that type, and a
  // return allows only one user-defined conversion.
  return std::unique_ptr<config::ParameterStore>(
      new SsmParameterStore(std::make_unique<Client>(*region, o)));
}

}  // namespace px::awsclient
