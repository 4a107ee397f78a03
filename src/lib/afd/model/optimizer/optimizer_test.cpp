/*
 * Checks how the optimizer warms up, filters models by coverage and picks by error. Stub models
 * with fixed answers let each case set coverage and error directly, and a last test runs real
 * smoothing models. The helper keeps raw pointers to the stubs, so a selected model can be
 * compared by identity.
 */
#include "afd/model/optimizer/optimizer.h"

#include <gtest/gtest.h>

#include "afd/model/ewma/ewma.h"

namespace px::optimizer {
namespace {

// A model whose answers the test sets.
class FixedModel : public model::Model {
 public:
  FixedModel(double coverage, double error) : coverage_(coverage), error_(error) {}
  double Coverage() const override { return coverage_; }
  double Mean() const override { return 0; }
  interval::Interval PredictionInterval() const override { return {}; }
  double SquareError() const override { return error_; }
  void Update(double) override { updates++; }
  std::string String() const override { return ""; }
  int updates = 0;

 private:
  double coverage_, error_;
};

// The raw pointers stay valid while opt lives: it owns the models on the heap, and moving it moves
// the list, not the models.
struct Built {
  Optimizer opt;
  std::vector<FixedModel*> models;
};

Built build(std::vector<std::pair<double, double>> coverageAndError) {
  std::vector<std::unique_ptr<model::Model>> list;
  std::vector<FixedModel*> raw;
  for (auto [c, e] : coverageAndError) {
    auto m = std::make_unique<FixedModel>(c, e);
    // Taken before the move below leaves m empty.
    raw.push_back(m.get());
    list.push_back(std::move(m));
  }
  return {New(0.8, std::move(list)), raw};
}

TEST(Optimizer, WarmsUpForThirtyUpdatesThenSelects) {
  auto b = build({{0.9, 5}});
  // 30 updates leave the count one short of kWarmUpUpdates; the next one reaches it.
  for (int i = 0; i < 30; i++) b.opt.Update(1);
  EXPECT_EQ(b.opt.Select().error().Text(), "optimizer: warming up");
  b.opt.Update(1);
  auto m = b.opt.Select();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, b.models[0]);
  EXPECT_EQ(b.models[0]->updates, 31);
}

TEST(Optimizer, PicksTheSmallestErrorAmongModelsAboveTheCoverageThreshold) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> models;
    int want;  // index, or -1 for "all models unsuitable"
  } cases[] = {
      {"smallest error wins", {{0.9, 5}, {0.9, 3}, {0.95, 4}}, 1},
      {"tie goes to the earlier", {{0.9, 3}, {0.9, 3}}, 0},
      {"coverage at the threshold is not enough", {{0.8, 1}, {0.81, 7}}, 1},
      {"none above the threshold", {{0.8, 1}, {0.5, 1}}, -1},
      {"no models", {}, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = build(c.models);
    for (int i = 0; i < kWarmUpUpdates; i++) b.opt.Update(0);
    auto m = b.opt.Select();
    if (c.want < 0) {
      EXPECT_EQ(m.error().Text(), "optimizer: all models unsuitable");
    } else {
      ASSERT_TRUE(m.ok()) << m.error().Text();
      EXPECT_EQ(*m, b.models[c.want]);
    }
  }
}

TEST(Optimizer, RealModelsOnASteadySeriesBecomeSelectable) {
  std::vector<std::unique_ptr<model::Model>> list;
  list.push_back(std::make_unique<model::ewma::Model>(0.01, 0, 0.03, 2.1));
  list.push_back(std::make_unique<model::ewma::Model>(0.02, 0, 0.03, 2.1));
  auto opt = New(0.8, std::move(list));
  // The values cycle through 100, 101 and 102, hence a mean near 101. Coverage starts at 0 and
  // with factor 0.01 needs about 161 hits to pass 0.8, so running only the warm-up would not do.
  for (int i = 0; i < 300; i++) opt.Update(100 + (i % 3));
  auto m = opt.Select();
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_NEAR((*m)->Mean(), 101, 1);
}

}  // namespace
}  // namespace px::optimizer
