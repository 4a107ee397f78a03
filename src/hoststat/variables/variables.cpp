/*
 * Passes one set of variables to the common sender through a queue that lives only for this call.
 */
#include "hoststat/variables/variables.h"

#include "hoststat/common/sendstuff/sendstuff.h"

namespace px::variables {

void sendVarsToAPI(std::shared_ptr<api_client::Client> client,
                   const std::map<std::string, std::string>& vars, std::uint64_t hostId,
                   polytick::Ticker& ticker) {
  if (vars.empty()) return;
  chan::Chan<common::sendstuff::Variables> queue(10);
  queue.Send(vars);
  // Closed after its only item, so the sender can see that nothing follows.
  queue.Close();
  common::sendstuff::SendVarsToAPI(queue, std::move(client), hostId, ticker, false);
}

}  // namespace px::variables
