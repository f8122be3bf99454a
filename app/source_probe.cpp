/*
 * Reads the size, depth and page count of image files, singly or as a batch on worker threads. The
 * batch's workers draw job numbers from a shared counter and store each result under its job's
 * index, then set that entry's done flag and call the callback. A reader must see Done before it
 * touches Result.
 */
#include "app/source_probe.h"

#include <algorithm>
#include <exception>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"

namespace ardenvale::app {

TSourceProbe ProbeSource(const std::string& path, int32_t page) {
  TSourceProbe probe;
  try {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().SetImageIndex(page);
    bool ok = io.ReadParamsFromFile(path, false);
    if (!ok) {
      // The page is set again so that the full load asks for it whatever the failed read left in
      // the parameters.
      io.Params().SetImageIndex(page);
      ok = io.LoadFromFile(path, true);
    }
    if (!ok) return probe;
    const TIOParams& params = io.Params();
    probe.Width = params.Width;
    probe.Height = params.Height;
    probe.BitsPerPixel = params.BitsPerSample * params.SamplesPerPixel;
    probe.PageCount = std::max<int32_t>(1, params.ImageCount());
    // Not every reader counts the pages while it reads one.
    if (probe.PageCount == 1) {
      const TFormatModule* format = FindFormat(params.FileType);
      if (format && format->MultiPage)
        probe.PageCount = std::max<int32_t>(1, ImageCountInFile(path));
    }
    probe.Ok = true;
  } catch (const std::exception&) {
    probe.Ok = false;
  }
  return probe;
}

TProbeBatch::TProbeBatch(std::vector<TJob> jobs, int threads, std::function<void()> onFinished)
    : jobs_(std::move(jobs)),
      results_(jobs_.size()),
      done_(std::make_unique<std::atomic<bool>[]>(jobs_.size())),
      onFinished_(std::move(onFinished)) {
  // At least one thread, but no more than jobs: 8 threads for 3 jobs start 3. An empty list starts
  // none, and the callback is never called.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(1, threads)), jobs_.size());
  threads_.reserve(n);
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

TProbeBatch::~TProbeBatch() {
  Stop();
}

// A second call finds nothing left to join. The callback must not call this, as a worker would
// then join itself.
void TProbeBatch::Stop() {
  stop_ = true;
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void TProbeBatch::Work() {
  for (;;) {
    if (stop_) return;
    // The atomic increment gives each index to one worker, so the result slots need no lock.
    const size_t k = next_++;
    if (k >= jobs_.size()) return;
    results_[k] = ProbeSource(jobs_[k].Path, jobs_[k].Page);
    // Release pairs with the acquire in Done: whoever sees the flag also sees the whole result.
    done_[k].store(true, std::memory_order_release);
    if (onFinished_) onFinished_();
  }
}

}  // namespace ardenvale::app
