#include "hoststat/sys/stats/disk_free_space.h"

#include <thread>
#include <utility>

namespace px::sys::stats {

// State shared by the collector and its workers, including the ones left behind.
struct FreeSpacePass::Shared {
  explicit Shared(Call c) : call(std::move(c)) {}
  const Call call;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> out;  // roots whose calls have not returned; guarded by mu
};

// One worker thread's job board, guarded by Shared::mu.
struct FreeSpacePass::Worker {
  std::vector<std::string> roots;  // the roots of the current pass
  std::vector<Answer> answers;     // filled in order
  std::size_t next = 0;            // the root being asked, or roots.size() when done
  bool hasJob = false;
  bool quit = false;                                // the pass object is going away
  bool leftBehind = false;                          // stuck in a call and replaced
  std::chrono::steady_clock::time_point callStart;  // when the call in progress began
  std::thread thread;
};

FreeSpacePass::FreeSpacePass(Call call, std::chrono::milliseconds deadline)
    : deadline_(deadline), shared_(std::make_shared<Shared>(std::move(call))) {}

FreeSpacePass::~FreeSpacePass() {
  if (!worker_) return;
  {
    std::lock_guard<std::mutex> l(shared_->mu);
    worker_->quit = true;
  }
  shared_->cv.notify_all();
  worker_->thread.join();
}

std::shared_ptr<FreeSpacePass::Worker> FreeSpacePass::startWorker() {
  auto w = std::make_shared<Worker>();
  w->thread = std::thread([shared = shared_, w] {
    std::unique_lock<std::mutex> l(shared->mu);
    for (;;) {
      shared->cv.wait(l, [&] { return w->hasJob || w->quit; });
      if (w->quit) return;
      while (w->next < w->roots.size()) {
        const std::string root = w->roots[w->next];
        w->callStart = std::chrono::steady_clock::now();
        l.unlock();
        w32::DiskFreeSpace space = shared->call(root);
        l.lock();
        if (w->leftBehind) {
          // Replaced while in the call: the root may be asked again, and this thread ends.
          shared->out.erase(root);
          l.unlock();
          shared->cv.notify_all();
          return;
        }
        w->answers[w->next] = Answer{true, space};
        ++w->next;
      }
      // One wake-up for the collector per pass, not one per root.
      w->hasJob = false;
      l.unlock();
      shared->cv.notify_all();
      l.lock();
    }
  });
  return w;
}

std::vector<FreeSpacePass::Answer> FreeSpacePass::Run(const std::vector<std::string>& roots) {
  std::vector<Answer> answers(roots.size());
  std::unique_lock<std::mutex> l(shared_->mu);
  // Roots still out from an earlier pass are not asked; the others go to the worker.
  std::vector<std::size_t> asked;
  asked.reserve(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (shared_->out.empty() || shared_->out.count(roots[i]) == 0) asked.push_back(i);
  }
  std::size_t from = 0;  // asked[from...] are the roots not yet handed out
  while (from < asked.size()) {
    if (!worker_) {
      l.unlock();
      worker_ = startWorker();
      l.lock();
    }
    Worker& w = *worker_;
    w.roots.clear();
    for (std::size_t k = from; k < asked.size(); ++k) w.roots.push_back(roots[asked[k]]);
    w.answers.assign(w.roots.size(), Answer{});
    w.next = 0;
    w.hasJob = true;
    w.callStart = std::chrono::steady_clock::now();
    l.unlock();
    shared_->cv.notify_all();
    l.lock();
    // Wait for the whole pass; wake early only when the call in progress runs past its
    // deadline (the worker notes when each call starts).
    bool stuck = false;
    while (w.hasJob) {
      if (shared_->cv.wait_until(l, w.callStart + deadline_, [&] { return !w.hasJob; })) break;
      if (std::chrono::steady_clock::now() >= w.callStart + deadline_) {
        stuck = true;
        break;
      }
    }
    for (std::size_t k = 0; k < w.next; ++k) answers[asked[from + k]] = w.answers[k];
    if (!stuck) break;
    // The root at w.next did not answer in time: leave the worker in its call and go on with
    // a new one from the root after it.
    shared_->out.insert(w.roots[w.next]);
    w.leftBehind = true;
    w.thread.detach();
    from += w.next + 1;
    worker_.reset();
  }
  return answers;
}

bool FreeSpacePass::WaitNoneOut(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(shared_->mu);
  return shared_->cv.wait_for(l, timeout, [&] { return shared_->out.empty(); });
}

}  // namespace px::sys::stats
