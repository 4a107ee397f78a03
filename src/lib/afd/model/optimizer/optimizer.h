#pragma once
// Runs a family of models over one series and picks the one to trust: among the models whose
// intervals have held enough of the recent values, the one with the smallest error.

#include <memory>
#include <vector>

#include "afd/model/model.h"
#include "base/error.h"

namespace px::optimizer {

// Updates every model counted by Select before it answers.
inline constexpr int kWarmUpUpdates = 31;

class Optimizer {
 public:
  Optimizer(double coverageThreshold, std::vector<std::unique_ptr<model::Model>> models);

  // Feeds x to every model, in list order.
  void Update(double x);
  // The model to trust now (owned by the optimizer), or "optimizer: warming up" during the
  // first 30 updates, or "optimizer: all models unsuitable" when no model's coverage is above
  // the threshold. Ties go to the model earlier in the list.
  Result<const model::Model*> Select() const;

  const std::vector<std::unique_ptr<model::Model>>& Models() const { return models_; }

 private:
  double coverageThreshold_;
  std::vector<std::unique_ptr<model::Model>> models_;
  int observed_ = 0;
};

inline Optimizer New(double coverageThreshold, std::vector<std::unique_ptr<model::Model>> models) {
  return Optimizer(coverageThreshold, std::move(models));
}

}  // namespace px::optimizer
