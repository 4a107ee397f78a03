// The policy of kept per-process files: what the memory budget buys, and how it is shared
// among processes as they come and go.

#include "w32/linux/kept_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace px::w32::proc {
namespace {

TEST(KeptFiles, LimitIsTheBudgetsWorthWithinHalfTheOpenFileLimit) {
  struct Case {
    std::size_t budget, openFileLimit, want;
  };
  const std::vector<Case> cases = {
      {kKeptFileMemoryBudget, 0, kKeptFileMemoryBudget / kKernelBytesPerKeptFile},
      {kKeptFileMemoryBudget, 1'000'000, kKeptFileMemoryBudget / kKernelBytesPerKeptFile},
      {kKeptFileMemoryBudget, 1024, 512},
      {kKernelBytesPerKeptFile * 10 - 1, 0, 9},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptFileLimit(c.budget, c.openFileLimit), c.want)
        << c.budget << " bytes, open-file limit " << c.openFileLimit;
  }
}

TEST(KeptFiles, FilesToKeep) {
  struct Case {
    const char* what;
    KeptFiles kept;
    std::size_t holds, wants, want;
  };
  const std::vector<Case> cases = {
      {"room for all", {10, 3, 0, 0}, 0, 3, 3},
      {"io not readable", {10, 3, 0, 0}, 0, 2, 2},
      {"room for what the others leave", {10, 4, 3, 4}, 0, 3, 3},
      {"the first file only", {10, 4, 3, 6}, 0, 3, 1},
      {"nothing left", {10, 20, 10, 0}, 0, 3, 0},
      {"held files stay", {10, 20, 10, 0}, 1, 3, 1},
      {"more processes: extra files go back", {10, 20, 5, 5}, 3, 3, 1},
      {"full while extras go back", {10, 20, 5, 5}, 0, 3, 0},
      {"fewer processes: a holder grows", {10, 2, 2, 0}, 1, 3, 3},
      {"io found unreadable", {10, 3, 3, 6}, 3, 2, 2},
      {"nothing wanted", {10, 3, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilesToKeep(c.kept, c.holds, c.wants), c.want) << c.what;
  }
}

// The table's use of the policy: every process is read once a pass and keeps what the policy
// says at that moment.
class Table {
 public:
  explicit Table(std::size_t limit) { k_.limit = limit; }

  void Resize(std::size_t processes) {
    while (holds_.size() > processes) {
      set(holds_.back(), 0);
      holds_.pop_back();
    }
    holds_.resize(processes, 0);
    k_.processes = processes;
  }
  void Pass() {
    for (std::size_t& h : holds_) set(h, FilesToKeep(k_, h, 3));
  }
  const KeptFiles& Kept() const { return k_; }
  std::size_t Holding(std::size_t files) const {
    std::size_t n = 0;
    for (std::size_t h : holds_) n += h == files;
    return n;
  }

 private:
  void set(std::size_t& h, std::size_t keep) {
    k_.first = k_.first - (h > 0) + (keep > 0);
    k_.more = k_.more - (h > 1 ? h - 1 : 0) + (keep > 1 ? keep - 1 : 0);
    h = keep;
  }
  KeptFiles k_;
  std::vector<std::size_t> holds_;
};

TEST(KeptFiles, TheBudgetKeepsEveryStatFileFirst) {
  const std::size_t limit = KeptFileLimit(kKeptFileMemoryBudget, 0);
  EXPECT_LE(limit * kKernelBytesPerKeptFile, kKeptFileMemoryBudget);
  EXPECT_GT(limit, 1800u);

  struct Case {
    std::size_t processes;
    std::size_t all3;   // processes keeping all three files
    std::size_t first;  // processes keeping at least the stat file
  };
  const std::vector<Case> cases = {
      {240, 240, 240},  // a bare host: everything
      {limit / 3, limit / 3, limit / 3},
      {1246, (limit - 1246) / 2, 1246},  // 1,000 processes beside a bare host
      {10'000, 0, limit},
  };
  for (const Case& c : cases) {
    Table t(limit);
    t.Resize(c.processes);
    t.Pass();
    t.Pass();
    EXPECT_EQ(t.Kept().first, c.first) << c.processes;
    EXPECT_EQ(t.Holding(3), c.all3) << c.processes;
    EXPECT_LE(t.Kept().first + t.Kept().more, limit) << c.processes;
  }
}

TEST(KeptFiles, FilesFollowTheProcessesAsTheyComeAndGo) {
  Table t(100);
  t.Resize(30);
  t.Pass();
  EXPECT_EQ(t.Holding(3), 30u);

  // Three times as many: the extra files go back as their holders are read, and the newcomers
  // take their stat files in the next pass.
  t.Resize(90);
  t.Pass();
  EXPECT_LE(t.Kept().first + t.Kept().more, 100u);
  t.Pass();
  EXPECT_EQ(t.Kept().first, 90u);
  EXPECT_EQ(t.Kept().first + t.Kept().more, 100u);

  // Beyond the limit: the first 100 keep one file each, the rest none.
  t.Resize(150);
  t.Pass();
  t.Pass();
  EXPECT_EQ(t.Kept().first, 100u);
  EXPECT_EQ(t.Kept().more, 0u);

  // Most of them end: the survivors keep all three files again.
  t.Resize(20);
  t.Pass();
  EXPECT_EQ(t.Holding(3), 20u);
  EXPECT_EQ(t.Kept().first + t.Kept().more, 60u);
}

}  // namespace
}  // namespace px::w32::proc
