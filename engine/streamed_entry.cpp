#include "engine/streamed_entry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/output_params.h"
#include "engine/transform.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/file_types.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/resample.h"

namespace ardenvale::engine {

namespace {
std::atomic<bool> streamingEnabled{true};
std::atomic<int64_t> streamedConversions{0};
}  // namespace

void SetStreamingEnabled(bool enabled) {
  streamingEnabled = enabled;
}
bool StreamingEnabled() {
  return streamingEnabled;
}
int64_t StreamedConversions() {
  return streamedConversions;
}

bool MayStream(const TConvertOptions& o, const std::string& sourcePath, int32_t page,
               int32_t outputType, bool watermark) {
  if (!streamingEnabled || page != 0 || (outputType != ftJPEG && outputType != ftPNG)) return false;
  const int32_t type = FileTypeFromFileName(sourcePath);
  if (type != ftJPEG && type != ftPNG) return false;
  // Any size will do to ask whether the chain is a plain resize; the
  // attempt asks again with the real one.
  return o.Resize && ResizeOnlyChain(o, watermark, 4096, 4096).has_value();
}

namespace {

// A side that has to wait sleeps until this many rows can be handed on at
// once, not just the next one: a wake-up per row costs more than the rows.
// It stays below the rows TRowResampler keeps beyond its window, so both
// sides can never wait for each other.
constexpr int32_t kHandOffRows = 16;

// What the decoding thread and the writing thread share.
struct TShared {
  std::mutex lock;
  std::condition_variable changed;
  bool headerSeen = false;  // the reader asked for its first row
  bool decided = false;     // the writing side has looked at the header
  bool stop = false;        // give up: the general path converts the entry
  bool decoderDone = false;
  int32_t pushed = 0;    // source rows in the resampler
  int32_t nextDest = 0;  // the next destination row to be made
  // What a sleeping side waits for (-1: it is not asleep): the writer for
  // pushed > writerAwaits, the decoder for nextDest >= decoderAwaits.
  int32_t writerAwaits = -1;
  int32_t decoderAwaits = -1;
  TRowResampler resampler;

  void Stop() {
    std::lock_guard guard(lock);
    stop = true;
    changed.notify_all();
  }
};

// What both ends of the band keep: the row being handed over, and the way
// to give up. A failed end tells its codec to stop at its next check (a
// writer then leaves no file) and the other thread to stop; until then the
// codec gets rows to scribble on.
class TBandEnd : public TPxRowBand {
 public:
  bool Failed() const { return failed_; }

 protected:
  TBandEnd(TShared& shared, TPxBitmap& bitmap, TImageIO& codec)
      : s_(shared), bitmap_(bitmap), codec_(codec) {}

  uint8_t* Fail() {
    failed_ = true;
    codec_.Aborting = true;
    s_.Stop();
    return Scratch();
  }
  uint8_t* Scratch() {
    scratch_.resize(static_cast<size_t>(std::max<int64_t>(bitmap_.RowLen(), 1)));
    return scratch_.data();
  }

  TShared& s_;
  TPxBitmap& bitmap_;
  TImageIO& codec_;
  int32_t current_ = -1;
  bool failed_ = false;
  std::vector<uint8_t> row_;

 private:
  std::vector<uint8_t> scratch_;
};

// Rows the reader writes, one after the other; each finished row goes into
// the resampler as soon as the reader moves to the next.
class TSourceBand : public TBandEnd {
 public:
  TSourceBand(TShared& shared, TPxBitmap& bitmap, TImageIO& loader)
      : TBandEnd(shared, bitmap, loader) {}

  uint8_t* BandRow(int32_t row) override {
    if (failed_) return Scratch();
    if (current_ < 0) {
      if (row != 0 || !AwaitDecision()) return Fail();
      current_ = 0;
      row_.assign(static_cast<size_t>(bitmap_.RowLen()), 0);
      return row_.data();
    }
    if (row == current_) return row_.data();
    if (row != current_ + 1) return Fail();
    if (!Push(current_)) return Fail();
    current_ = row;
    if (zeroRows_) std::fill(row_.begin(), row_.end(), uint8_t{0});
    return row_.data();
  }

  bool BandFill(double value) override {
    // The PNG reader clears the image before it reads the rows.
    if (current_ >= 0 || value != 0.0) return false;
    zeroRows_ = true;
    return true;
  }

  // After the reader returned: the last row goes in.
  void Finish() {
    complete_ = !failed_ && current_ >= 0 && current_ == bitmap_.Height() - 1 && Push(current_);
    std::lock_guard guard(s_.lock);
    s_.decoderDone = true;
    if (!s_.headerSeen) s_.headerSeen = true;
    s_.changed.notify_all();
  }

  // Every row was read and went in.
  bool Complete() const { return complete_; }

 private:
  bool AwaitDecision() {
    std::unique_lock guard(s_.lock);
    s_.headerSeen = true;
    s_.changed.notify_all();
    s_.changed.wait(guard, [&] { return s_.decided || s_.stop; });
    return !s_.stop;
  }

  bool Push(int32_t row) {
    const TRoom room = AwaitRoomFor(row);
    if (room == TRoom::Stop) return false;
    if (room == TRoom::Unneeded) return true;
    s_.resampler.PushRow(row, row_.data());
    std::lock_guard guard(s_.lock);
    s_.pushed = row + 1;
    if (s_.writerAwaits >= 0 && s_.pushed > s_.writerAwaits) s_.changed.notify_all();
    return true;
  }

  enum class TRoom { Stop, Push, Unneeded };

  // Waits until the row may go into the band, that is until no destination
  // row still to be made reads the row it replaces.
  TRoom AwaitRoomFor(int32_t row) {
    const TRowResampler& r = s_.resampler;
    const int32_t rows = r.DestRows();
    auto roomFor = [&](int32_t sourceRow) {
      return s_.nextDest >= rows || r.FirstSourceRowFrom(s_.nextDest) > sourceRow - r.BandRows();
    };
    std::unique_lock guard(s_.lock);
    if (!s_.stop && !roomFor(row)) {
      // Sleep until a few more rows fit: until the writer has made the
      // destination rows that still read the rows those would replace.
      const int32_t ahead = std::min(row + kHandOffRows, bitmap_.Height() - 1);
      int32_t wake = s_.nextDest + 1;
      while (wake < rows && r.FirstSourceRowFrom(wake) <= ahead - r.BandRows()) ++wake;
      s_.decoderAwaits = wake;
      s_.changed.wait(guard, [&] { return s_.stop || s_.nextDest >= s_.decoderAwaits; });
      s_.decoderAwaits = -1;
    }
    if (s_.stop || !roomFor(row)) return TRoom::Stop;
    return s_.nextDest >= rows ? TRoom::Unneeded : TRoom::Push;
  }

  bool complete_ = false;
  bool zeroRows_ = false;
};

// Rows the writer asks for, one after the other, each made when asked.
class TDestBand : public TBandEnd {
 public:
  TDestBand(TShared& shared, TPxBitmap& bitmap, TImageIO& saver)
      : TBandEnd(shared, bitmap, saver) {}

  uint8_t* BandRow(int32_t row) override {
    if (failed_) return Scratch();
    if (row == current_) return row_.data();
    if (row != current_ + 1) return Fail();
    if (!AwaitSourceFor(row)) return Fail();
    row_.resize(static_cast<size_t>(bitmap_.RowLen()));
    s_.resampler.MakeRow(row, row_.data());
    current_ = row;
    std::lock_guard guard(s_.lock);
    s_.nextDest = row + 1;
    if (s_.decoderAwaits >= 0 && s_.nextDest >= s_.decoderAwaits) s_.changed.notify_all();
    return row_.data();
  }

 private:
  // Waits until every source row destination row Y reads is in; false when
  // told to stop or when the decoder ended without them.
  bool AwaitSourceFor(int32_t destRow) {
    const TRowResampler& r = s_.resampler;
    const int32_t needed = r.LastSourceRow(destRow);
    std::unique_lock guard(s_.lock);
    if (!s_.stop && s_.pushed <= needed && !s_.decoderDone) {
      // Sleep until the rows of a few more destination rows are in.
      // While this row is not made the decoder cannot push beyond the band;
      // waking before it is full keeps the decoder busy while this side works.
      const int32_t later = std::min(destRow + kHandOffRows, r.DestRows() - 1);
      const int32_t bandEnd = r.FirstSourceRowFrom(destRow) + r.BandRows() - 1;
      s_.writerAwaits = std::max(needed, std::min(r.LastSourceRow(later), bandEnd - kHandOffRows));
      s_.changed.wait(guard,
                      [&] { return s_.stop || s_.decoderDone || s_.pushed > s_.writerAwaits; });
      s_.writerAwaits = -1;
    }
    return !s_.stop && s_.pushed > needed;
  }
};

}  // namespace

bool ConvertStreamed(const TConvertOptions& o, const std::string& sourcePath, TImageIO& loader,
                     TImageIO& saver, const TPrepareSaver& prepareSaver, int32_t outputType,
                     const std::string& outputPath) {
  TShared shared;
  TPxBitmap source;
  TSourceBand sourceBand(shared, source, loader);
  source.SetRowBand(&sourceBand);
  TPxBitmap dest;
  TDestBand destBand(shared, dest, saver);
  dest.SetRowBand(&destBand);

  loader.AttachBitmap(&source);
  TIOParams& p = loader.Params();
  p.SetImageIndex(0);
  p.TiffOrientation = 1;
  // The writing thread reports progress; two threads must not.
  auto progress = std::move(loader.OnProgress);
  loader.OnProgress = nullptr;
  bool loaded = false;
  std::thread decoder;
  try {
    decoder = std::thread([&] {
      try {
        loaded = loader.LoadFromFile(sourcePath, true);
      } catch (...) {
        loaded = false;
      }
      sourceBand.Finish();
    });
  } catch (const std::system_error&) {
    loader.AttachBitmap(nullptr);
    loader.OnProgress = std::move(progress);
    return false;
  }

  // The header: size, pixel format and what the reader found in the file.
  bool go = false;
  {
    std::unique_lock guard(shared.lock);
    shared.changed.wait(guard, [&] { return shared.headerSeen; });
    go = !shared.decoderDone && !shared.stop;
  }
  std::optional<TResizeOnlyChain> chain;
  if (go) {
    // As LoadSource: readers that do not scale may leave the stored size unset.
    const bool stored = p.OriginalWidth > 0 && p.OriginalHeight > 0;
    const int32_t w = stored ? p.OriginalWidth : source.Width();
    const int32_t h = stored ? p.OriginalHeight : source.Height();
    const int orientation = p.TiffOrientation;
    chain = ResizeOnlyChain(o, false, w, h);
    go = chain && w == source.Width() && h == source.Height() && !source.HasAlphaChannel() &&
         !(orientation >= 2 && orientation <= 8) &&
         !(outputType == ftJPEG &&
           (chain->Width > 65000 || chain->Height > 65000 || source.PixelFormat() != px24RGB)) &&
         shared.resampler.Start(w, h, source.PixelFormat(), chain->Width, chain->Height,
                                chain->Filter);
  }
  if (go) {
    // The parameters the driver completes after the read, as it will.
    const auto& g = PxGlobalSettings();
    if (p.DpiX() < 2) p.SetDpiX(g.DefaultDpiX);
    if (p.DpiY() < 2) p.SetDpiY(g.DefaultDpiY);
    go = dest.Allocate(chain->Width, chain->Height, source.PixelFormat());
  }
  // An EXIF block found after the pixels would reach the output of the
  // general path only; such a file goes that way. (Texts after the pixels
  // are not carried to outputs.)
  const bool hadExif = p.HasExif;
  {
    std::lock_guard guard(shared.lock);
    if (go)
      shared.decided = true;
    else
      shared.stop = true;
    shared.changed.notify_all();
  }

  bool written = false;
  if (go) {
    // Whatever goes wrong here, the decoding thread is joined below.
    try {
      dest.InputProfile = p.InputProfile;
      prepareSaver(saver, dest);
      written = WriteSingleFile(o, saver, dest, outputType, outputPath);
    } catch (...) {
      written = false;
    }
    saver.AttachBitmap(nullptr);
  }
  // A writer that stopped early must not keep the reader waiting; after a
  // complete write the reader still reads to the end, so damage there is
  // seen as the general path would see it.
  if (!written) shared.Stop();
  decoder.join();
  loader.AttachBitmap(nullptr);
  loader.OnProgress = std::move(progress);

  const int orientation = p.TiffOrientation;
  const bool ok = go && written && loaded && !sourceBand.Failed() && !destBand.Failed() &&
                  loader.Status.Warnings.empty() && !source.HasAlphaChannel() &&
                  source.RowBand() == &sourceBand && dest.RowBand() == &destBand &&
                  (p.FileType == ftJPEG || p.FileType == ftPNG) &&
                  !(orientation >= 2 && orientation <= 8) && sourceBand.Complete() &&
                  p.HasExif == hadExif;
  if (!ok && written) std::remove(outputPath.c_str());
  if (ok) ++streamedConversions;
  return ok;
}

}  // namespace ardenvale::engine
