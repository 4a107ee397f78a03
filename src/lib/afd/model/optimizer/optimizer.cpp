#include "afd/model/optimizer/optimizer.h"

namespace px::optimizer {

Optimizer::Optimizer(double coverageThreshold, std::vector<std::unique_ptr<model::Model>> models)
    : coverageThreshold_(coverageThreshold), models_(std::move(models)) {}

void Optimizer::Update(double x) {
  for (auto& m : models_) m->Update(x);
  // Saturates: only "at least 31" matters, and a counter of a disk watched for decades must
  // not wrap back into the warm-up.
  if (observed_ < kWarmUpUpdates) observed_++;
}

Result<const model::Model*> Optimizer::Select() const {
  if (observed_ < kWarmUpUpdates) return Error("optimizer: warming up");
  const model::Model* best = nullptr;
  for (const auto& m : models_) {
    if (!(m->Coverage() > coverageThreshold_)) continue;
    if (best == nullptr || m->SquareError() < best->SquareError()) best = m.get();
  }
  if (best == nullptr) return Error("optimizer: all models unsuitable");
  return best;
}

}  // namespace px::optimizer
