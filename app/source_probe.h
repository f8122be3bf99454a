#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ardenvale::app {

// What adding learns of one (file, page) pair.
struct TSourceProbe {
  bool Ok = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  // Pages in the file (1 for single-page formats).
  int32_t PageCount = 1;
};

// Reads the size and depth of a page: the parameters where the format allows
// it, a full load otherwise. Uses a driver of its own, so any thread may
// call it.
TSourceProbe ProbeSource(const std::string& path, int32_t page);

// Probes a list of (file, page) pairs on worker threads. Results come in any
// order; Done tells which are there. Destruction stops the workers after the
// probes in hand and waits for them.
class TProbeBatch {
 public:
  struct TJob {
    std::string Path;
    int32_t Page = 0;
  };
  // OnFinished is called on a worker thread after each probe.
  TProbeBatch(std::vector<TJob> jobs, int threads, std::function<void()> onFinished);
  ~TProbeBatch();
  TProbeBatch(const TProbeBatch&) = delete;
  TProbeBatch& operator=(const TProbeBatch&) = delete;

  size_t Size() const { return jobs_.size(); }
  bool Done(size_t index) const { return done_[index].load(std::memory_order_acquire); }
  // Valid once Done(Index).
  const TSourceProbe& Result(size_t index) const { return results_[index]; }
  // No further probe starts; waits for those in hand.
  void Stop();

 private:
  void Work();

  std::vector<TJob> jobs_;
  std::vector<TSourceProbe> results_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::function<void()> onFinished_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace ardenvale::app
