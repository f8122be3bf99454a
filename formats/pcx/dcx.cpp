// DCX: a page table followed by complete PCX images.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "imaging/io/safe_file.h"

namespace ardenvale {

namespace pcx_detail {

// The table stores offsets only, so each size is worked out from the next larger offset. On false,
// Category and Reason tell why, and Pages may already hold some offsets without sizes.
bool ReadDcxTable(TByteReader& in, TDcxPages& pages, TIOFailure& category, std::string& reason) {
  pages = {};
  const int64_t size = in.Size();
  in.Seek(0);
  if (in.U32LE() != kDcxSignature || in.Failed()) {
    category = frCorrupt;
    reason = "the DCX signature is missing";
    return false;
  }
  // A table with all kDcxMaxPages entries in use needs no closing 0.
  for (int i = 0; i < kDcxMaxPages; ++i) {
    const uint32_t offset = in.U32LE();
    if (in.Failed()) {
      category = frTruncated;
      reason = "the page table ends after " + std::to_string(i) + " entries without its 0";
      return false;
    }
    if (offset == 0) break;
    // An offset equal to the size is refused too, as no byte of the page would be there.
    if (offset >= size) {
      category = frTruncated;
      reason = "page " + std::to_string(i + 1) + " starts at " + std::to_string(offset) +
               ", beyond the " + std::to_string(size) + " bytes of data";
      return false;
    }
    pages.offsets.push_back(offset);
  }
  // Pages keep their table order, so a copy is sorted. With 1000 bytes and offsets 600, 100, 100
  // the sizes are 400, 500, 500: upper_bound passes over equal offsets, so a repeated entry gets
  // the full size and not 0.
  std::vector<int64_t> sorted = pages.offsets;
  std::sort(sorted.begin(), sorted.end());
  for (const int64_t offset : pages.offsets) {
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
    pages.sizes.push_back((next == sorted.end() ? size : *next) - offset);
  }
  return true;
}

}  // namespace pcx_detail

using namespace pcx_detail;

namespace {

// Reads the table of the DCX data at the stream position; the position is
// restored.
bool TableAt(TPxStream& stream, TDcxPages& pages, TIOFailure& category, std::string& reason) {
  const int64_t at = stream.Position();
  bool ok = false;
  {
    // The inner block ends the reader's life before the position is restored, so its destructor
    // cannot move the stream afterwards.
    TByteReader in(stream);
    ok = ReadDcxTable(in, pages, category, reason);
  }
  stream.Seek(at);
  return ok;
}

// Overwrites four bytes in place; D must already reach At + 4.
void PutLE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The whole table has to read well, not just the signature. A table that lists no pages still
// passes.
bool IsDcxStream(TPxStream& stream) {
  TDcxPages pages;
  TIOFailure category = frNone;
  std::string reason;
  return TableAt(stream, pages, category, reason);
}

// A table that cannot be read and one without pages both give 0.
int32_t DcxPageCount(TPxStream& stream) {
  TDcxPages pages;
  TIOFailure category = frNone;
  std::string reason;
  return TableAt(stream, pages, category, reason) ? pages.Count() : 0;
}

// Table offsets count from the stream position on entry, so the DCX data may start inside a larger
// stream. An index out of range is clamped: 7 with three pages reads index 2. The page count is
// set after ReadPcx, so it stands whatever that call leaves in Params.
void ReadDcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress, std::unique_ptr<TPxMask>* alphaMask) {
  const int64_t base = stream.Position();
  TDcxPages pages;
  TIOFailure category = frNone;
  std::string reason;
  if (!TableAt(stream, pages, category, reason)) return progress.Fail(category, reason);
  if (pages.Count() == 0) return progress.Fail(frCorrupt, "the page table lists no pages");
  const int32_t index = std::clamp(params.DcxImageIndex, 0, pages.Count() - 1);
  params.SetImageIndex(index);
  stream.Seek(base + pages.offsets[index]);
  ReadPcx(stream, bitmap, params, paramsOnly, progress, pages.sizes[index], alphaMask);
  params.SetImageCount(pages.Count());
}

// Builds the complete new DCX in memory and writes it to Dest in one go, so a failure before that
// leaves Dest untouched. A Source with no bytes left starts a DCX of one page. Returns the new
// page count, or 0 on failure.
int32_t InsertDcxPage(TPxStream& source, TPxStream& dest, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress) {
  const int64_t base = source.Position();
  const int64_t length = std::max<int64_t>(0, source.Size() - base);
  TDcxPages pages;
  if (length > 0) {
    TIOFailure category = frNone;
    std::string reason;
    if (!TableAt(source, pages, category, reason)) {
      progress.Fail(category, reason);
      return 0;
    }
  }
  const int32_t count = pages.Count();
  if (count >= kDcxMaxPages) {
    progress.Fail(frUnsupported,
                  "the DCX holds " + std::to_string(count) + " pages, the most its table can list");
    return 0;
  }
  // Pages that share bytes would be copied once for every entry.
  const int64_t pageBytes = std::accumulate(pages.sizes.begin(), pages.sizes.end(), int64_t{0});
  if (pageBytes > length) {
    progress.Fail(frCorrupt, "the pages of the table overlap");
    return 0;
  }
  // The upper limit is Count, not Count - 1, because an index of Count appends.
  const int32_t at = std::clamp(params.DcxImageIndex, 0, count);

  TPxMemoryStream page;
  WritePcx(page, bitmap, params, progress);
  if (progress.Aborted()) return 0;

  // Signature, one slot for each old page, one for the new page and one for the closing 0: with
  // two old pages that is 4 + 4 * 4 = 20, where the first page starts. The zero fill already
  // supplies the closing entry.
  const size_t tableEnd = 4 + 4 * (static_cast<size_t>(count) + 2);
  std::vector<uint8_t> out(tableEnd, 0);
  out.reserve(tableEnd + static_cast<size_t>(pageBytes) + page.Data().size());
  PutLE32(out, 0, kDcxSignature);
  size_t slot = 0;
  // Records the current end of Out as the next page's offset, so it must run before that page's
  // bytes are added. When the offset does not fit 32 bits, the slot stays unused.
  auto startPage = [&] {
    if (out.size() > UINT32_MAX) return false;
    PutLE32(out, 4 + 4 * slot++, static_cast<uint32_t>(out.size()));
    return true;
  };
  // Runs one step past the last old page so that the new one can also go at the end. With two old
  // pages, At = 1 gives old, new, old, and At = 2 gives old, old, new.
  for (int32_t i = 0; i <= count; ++i) {
    if (i == at) {
      if (!startPage()) break;
      out.insert(out.end(), page.Data().begin(), page.Data().end());
    }
    if (i == count) break;
    if (!startPage()) break;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(pages.sizes[i]));
    source.Seek(base + pages.offsets[i]);
    if (!source.ReadAll(out.data() + start, pages.sizes[i])) {
      progress.Fail(frIOError, "page " + std::to_string(i + 1) + " cannot be read");
      return 0;
    }
  }
  // Fewer slots than pages means startPage refused an offset and the loop stopped early.
  if (slot != static_cast<size_t>(count) + 1) {
    progress.Fail(frTooLarge, "the pages pass the 4 GB that DCX offsets can reach");
    return 0;
  }
  if (!dest.WriteAll(out.data(), static_cast<int64_t>(out.size()))) {
    progress.Fail(frIOError, "a write to the DCX data came up short");
    return 0;
  }
  return count + 1;
}

// Reads the whole file and closes it before the same path is written again. When the insertion
// fails, no writer is opened for the path. An open error is thrown, while read and write errors go
// to Progress.
int32_t InsertDcxPage(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress) {
  std::vector<uint8_t> data;
  {
    // A folder opens like a file and then tells a size that means nothing.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(EISDIR),
                        std::strerror(EISDIR));
    TPxFileStream file(path, TPxFileStream::Mode::Read);
    data.resize(static_cast<size_t>(std::max<int64_t>(0, file.Size())));
    if (!file.ReadAll(data.data(), static_cast<int64_t>(data.size()))) {
      progress.Fail(frIOError, "the DCX file cannot be read");
      return 0;
    }
  }
  TPxMemoryStream source(std::move(data));
  TPxMemoryStream built;
  const int32_t pages = InsertDcxPage(source, built, bitmap, params, progress);
  if (pages == 0) return 0;
  TPxSafeFileWriter file(path);
  const bool written =
      file.Stream().WriteAll(built.Data().data(), static_cast<int64_t>(built.Data().size()));
  if (!written || !file.Commit()) {
    // A failure that left no error number is reported as EIO, so the message never describes
    // success.
    const int error = file.Stream().WriteErrno();
    progress.Fail(frIOError, std::strerror(error ? error : EIO));
    return 0;
  }
  return pages;
}

}  // namespace ardenvale
