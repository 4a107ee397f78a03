// Replaces the global operator new and delete of the program that links this file (POSIX:
// aligned blocks come from posix_memalign, so that free releases every block alike).

#include "platform/heap_sampler.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

namespace px::platform {
namespace {

// Mean number of allocated bytes between two samples; 0 means sampling is off.
std::atomic<std::int64_t> rate{0};
// Copy of live.size() that can be read without mu, so that a free can skip the lock while no
// sampled block is outstanding.
std::atomic<std::int64_t> liveSamples{0};

// A sampled block not yet freed. stack points at a key of byStack: map nodes do not move and no
// entry of byStack is erased, so the pointer stays valid.
struct Live {
  std::size_t size;
  const Stack* stack;
};
struct Totals {
  std::uint64_t inuseObjects = 0, inuseBytes = 0, allocObjects = 0, allocBytes = 0;
};

// The sample tables; allocations made while they are updated are not themselves sampled.
struct Tables {
  std::mutex mu;
  std::map<Stack, Totals> byStack;       // guarded by mu
  std::unordered_map<void*, Live> live;  // guarded by mu
};
// Not deleted on purpose: blocks freed by static destructors at exit still find the tables.
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

// Set while this thread is inside the sampler. The tables allocate through the operators below,
// and without this flag such a call would lock mu a second time on the same thread.
thread_local bool inSampler = false;
// Starts at 0, so the first allocation a thread makes under sampling is taken and draws the first
// real gap.
thread_local std::int64_t bytesUntilSample = 0;
thread_local std::uint64_t randomState = 0;

// Bytes to the next sample: exponential with the rate as mean, so that sampling is a Poisson
// process over allocated bytes and an allocation of n bytes is sampled with 1 - exp(-n/rate).
std::int64_t nextGap(std::int64_t mean) {
  // Seeded on first use from the address of the thread's own variable, which differs between
  // running threads. The low bit keeps it from being 0, a state the shifts below could not leave.
  if (randomState == 0) randomState = reinterpret_cast<std::uintptr_t>(&randomState) | 1;
  randomState ^= randomState << 13;
  randomState ^= randomState >> 7;
  randomState ^= randomState << 17;
  // The shift keeps 53 bits, as many as a double holds exactly; adding 1 keeps u above 0, where
  // the logarithm would be infinite.
  double u = (static_cast<double>(randomState >> 11) + 1) / 9007199254740993.0;
  // With a mean of 1000 and u = 0.5 this is 693 + 1 = 694 bytes; the added 1 keeps the gap above
  // 0.
  return static_cast<std::int64_t>(-std::log(u) * static_cast<double>(mean)) + 1;
}

// Counts n off the thread's gap and samples the block that uses it up: with 694 left, 500 bytes
// leave 194 and the next 300 are sampled. A block is sampled once however far it overshoots, as
// the next gap is drawn afresh.
void recordAlloc(void* p, std::size_t n, std::int64_t mean) {
  bytesUntilSample -= static_cast<std::int64_t>(n);
  if (bytesUntilSample > 0) return;
  bytesUntilSample = nextGap(mean);
  // Set before the stack is captured, since the stack and the table nodes may themselves allocate.
  inSampler = true;
  Stack stack = CaptureStack(2);  // leaves out this function and operator new
  {
    Tables& t = tables();
    std::lock_guard<std::mutex> l(t.mu);
    auto it = t.byStack.try_emplace(std::move(stack)).first;
    it->second.inuseObjects++;
    it->second.inuseBytes += n;
    it->second.allocObjects++;
    it->second.allocBytes += n;
    t.live[p] = Live{n, &it->first};
    liveSamples.store(static_cast<std::int64_t>(t.live.size()), std::memory_order_relaxed);
  }
  inSampler = false;
}

// A block that was not sampled has no entry in live and changes nothing here.
void recordFree(void* p) {
  inSampler = true;
  {
    Tables& t = tables();
    std::lock_guard<std::mutex> l(t.mu);
    if (auto it = t.live.find(p); it != t.live.end()) {
      Totals& tot = t.byStack[*it->second.stack];
      tot.inuseObjects--;
      // The size comes from the entry, since a plain delete does not pass one.
      tot.inuseBytes -= it->second.size;
      t.live.erase(it);
      liveSamples.store(static_cast<std::int64_t>(t.live.size()), std::memory_order_relaxed);
    }
  }
  inSampler = false;
}

inline void* allocated(void* p, std::size_t n) {
  std::int64_t mean = rate.load(std::memory_order_relaxed);
  if (mean > 0 && !inSampler) recordAlloc(p, n, mean);
  return p;
}

// Asks for live samples, not for the rate: a block sampled under an earlier rate must still be
// counted as freed.
inline void freeing(void* p) {
  if (p != nullptr && liveSamples.load(std::memory_order_relaxed) > 0 && !inSampler) {
    recordFree(p);
  }
}

void* allocate(std::size_t n, std::size_t align, bool nothrow) {
  // malloc(0) may return null, which would be taken for a lack of memory below.
  if (n == 0) n = 1;
  for (;;) {
    void* p = nullptr;
    // An align of 0 stands for ordinary alignment. posix_memalign sees only larger values, which
    // meet its demand for a multiple of the pointer size.
    if (align <= alignof(std::max_align_t)) {
      p = std::malloc(n);
    } else if (posix_memalign(&p, align, n) != 0) {
      p = nullptr;
    }
    if (p != nullptr) return allocated(p, n);
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    // The handler may free some memory, after which the loop tries again, or it may throw to end
    // the attempt.
    handler();
  }
}

void release(void* p) {
  // Must come before free: once freed, the address can be handed to another thread, whose new
  // sample would then be erased here.
  freeing(p);
  std::free(p);
}

}  // namespace

// Returns the previous rate. Setting 0 also empties live, so that frees go back to skipping the
// lock.
std::int64_t SetHeapSampleRate(std::int64_t r) {
  std::int64_t old = rate.exchange(r);
  if (r == 0) {
    Tables& t = tables();
    bool was = inSampler;
    // clear() frees its nodes through operator delete while liveSamples is still above 0, which
    // would lock mu again without the flag.
    inSampler = true;
    {
      std::lock_guard<std::mutex> l(t.mu);
      t.live.clear();
      liveSamples.store(0);
    }
    inSampler = was;
  }
  return old;
}

std::vector<HeapRecord> HeapSampleRecords() {
  Tables& t = tables();
  bool was = inSampler;
  // The vector and the copied stacks allocate while mu is held.
  inSampler = true;
  std::vector<HeapRecord> out;
  {
    std::lock_guard<std::mutex> l(t.mu);
    for (const auto& [stack, tot] : t.byStack) {
      out.push_back(
          HeapRecord{stack, tot.inuseObjects, tot.inuseBytes, tot.allocObjects, tot.allocBytes});
    }
  }
  inSampler = was;
  return out;
}

}  // namespace px::platform

using px::platform::allocate;
using px::platform::release;

void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // A new-handler may throw even for this form, and an exception leaving a noexcept function would
  // end the process.
  try {
    return allocate(n, 0, true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, static_cast<std::size_t>(a), true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return operator new(n, a, std::nothrow);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
