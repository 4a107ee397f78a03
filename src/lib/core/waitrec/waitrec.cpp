#include "core/waitrec/waitrec.h"

#include <map>
#include <random>

#include "platform/stack.h"

namespace px::waitrec {
namespace {

// Samples by stack. Guarded by its own plain mutex, which is not itself recorded.
struct Table {
  std::mutex mu;
  std::map<std::vector<std::uintptr_t>, Sample> byStack;  // guarded by mu

  void Add(std::vector<std::uintptr_t> stack, std::int64_t nanos) {
    std::lock_guard<std::mutex> l(mu);
    Sample& s = byStack[stack];
    if (s.stack.empty()) s.stack = std::move(stack);
    s.count++;
    s.nanos += nanos;
  }
  std::vector<Sample> All() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Sample> out;
    for (auto& [k, s] : byStack) out.push_back(s);
    return out;
  }
};

Table& blocks() {
  static Table* t = new Table;
  return *t;
}
Table& contentions() {
  static Table* t = new Table;
  return *t;
}

std::uint64_t randomBelow(std::uint64_t n) {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen() % n;
}

// The recording function's own frame.
constexpr int kSkip = 1;

}  // namespace

std::int64_t SetBlockRate(std::int64_t rate) { return detail::blockRate.exchange(rate); }
std::int64_t SetMutexFraction(std::int64_t fraction) {
  return detail::mutexFraction.exchange(fraction);
}
std::int64_t MutexFraction() { return detail::mutexFraction.load(); }

std::vector<Sample> Blocks() { return blocks().All(); }
std::vector<Sample> Contentions() { return contentions().All(); }

namespace detail {

void RecordBlock(std::int64_t nanos) {
  std::int64_t rate = blockRate.load(std::memory_order_relaxed);
  if (rate <= 0) return;
  // A wait as long as the rate is always kept; a shorter one with probability nanos/rate.
  if (nanos < rate && static_cast<std::int64_t>(randomBelow(rate)) >= nanos) return;
  blocks().Add(platform::CaptureStack(kSkip), nanos);
}

void RecordContention(std::int64_t nanos) {
  std::int64_t fraction = mutexFraction.load(std::memory_order_relaxed);
  if (fraction <= 0 || randomBelow(fraction) != 0) return;
  contentions().Add(platform::CaptureStack(kSkip), nanos);
}

}  // namespace detail
}  // namespace px::waitrec
