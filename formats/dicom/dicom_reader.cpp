// ReadDicomStream: the element walk, the frame's place in the pixel data,
// one decoder per family of transfer syntaxes, and the grey mapping.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/dicom/dicom.h"
#include "formats/dicom/dicom_internal.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "imaging/core/arith.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace dicom;

namespace {

// Families of pixel coding, one decoder path each. CodingOf picks the value from the transfer
// syntax, Run may correct it, and Decode switches on it. Unsupported still lets the tags and the
// image size reach the caller; only the decoding of pixels fails.
enum class TCoding { Native, Rle, Jpeg, Lossless, J2k, Unsupported };

// Maps a transfer syntax UID to its decoder in three steps: the table, the known undecodable
// syntaxes, then native.
TCoding CodingOf(const std::string& syntax) {
  static const struct {
    const char* Uid;
    TCoding Coding;
  } kSyntaxes[] = {
      {"1.2.840.10008.1.2.5", TCoding::Rle},
      {"1.2.840.10008.1.2.4.50", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.51", TCoding::Jpeg},
      // Retired JPEG processes: the JPEG library takes what it can.
      {"1.2.840.10008.1.2.4.52", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.53", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.54", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.55", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.56", TCoding::Jpeg},
      {"1.2.840.10008.1.2.4.57", TCoding::Lossless},
      {"1.2.840.10008.1.2.4.58", TCoding::Lossless},
      {"1.2.840.10008.1.2.4.70", TCoding::Lossless},
      {"1.2.840.10008.1.2.4.90", TCoding::J2k},
      {"1.2.840.10008.1.2.4.91", TCoding::J2k},
      {"1.2.840.10008.1.2.4.92", TCoding::J2k},
      {"1.2.840.10008.1.2.4.93", TCoding::J2k},
      {"1.2.840.10008.1.2.4.201", TCoding::J2k},
      {"1.2.840.10008.1.2.4.202", TCoding::J2k},
      {"1.2.840.10008.1.2.4.203", TCoding::J2k},
  };
  // The exact matches have to come before the prefix test below: the listed JPEG and JPEG 2000
  // syntaxes begin with the same "1.2.840.10008.1.2.4." that marks a syntax as unsupported.
  for (const auto& s : kSyntaxes)
    if (syntax == s.Uid) return s.Coding;
  // Every other compressed syntax (JPEG-LS, MPEG, HEVC, deflated data sets,
  // ...) would come out as noise if its bytes were taken as pixels.
  if (syntax.starts_with("1.2.840.10008.1.2.4.") || syntax == "1.2.840.10008.1.2.1.99" ||
      syntax == "1.2.840.10008.1.2.6.1" || syntax.starts_with("1.2.840.10008.1.2.8."))
    return TCoding::Unsupported;
  // Unknown UIDs end here too. Decode still refuses them when the pixel data turns out to be
  // encapsulated, so compressed items are not read as raw samples.
  return TCoding::Native;
}

// Builds the text for the failure message. The UID stays in it even when a name is known, and an
// unlisted UID is returned bare.
std::string SyntaxName(const std::string& syntax) {
  static const struct {
    const char* Uid;
    const char* Name;
  } kNames[] = {
      {"1.2.840.10008.1.2.4.80", "JPEG-LS lossless"},
      {"1.2.840.10008.1.2.4.81", "JPEG-LS near-lossless"},
      {"1.2.840.10008.1.2.4.100", "MPEG-2"},
      {"1.2.840.10008.1.2.4.101", "MPEG-2"},
      {"1.2.840.10008.1.2.4.102", "MPEG-4"},
      {"1.2.840.10008.1.2.4.103", "MPEG-4"},
      {"1.2.840.10008.1.2.1.99", "deflated data set"},
  };
  for (const auto& n : kNames)
    if (syntax == n.Uid) return std::string(n.Name) + " (" + syntax + ")";
  return syntax;
}

// The 64-bit parameter lets sizes and offsets beyond 2 GB appear correctly in failure details.
std::string Number(int64_t v) {
  return std::to_string(v);
}

// Per-row progress as a percentage, reported when it changes.
class TRowProgress {
 public:
  // The total counts calls of Step, which is rows times planes where an image is filled plane by
  // plane. It is raised to at least 1 because Step divides by it.
  TRowProgress(TProgressRec& progress, int64_t total)
      : p_(progress), total_(std::max<int64_t>(total, 1)) {}
  // With 512 rows the first row gives 0.2, rounded to 0, and is reported; the second gives 0.4,
  // also 0, and is not; the third gives 0.6, so 1 is reported.
  void Step() {
    ++done_;
    const int percent =
        static_cast<int>(RoundHalfEven(static_cast<double>(done_) * 100.0 / total_));
    if (percent != last_) {
      last_ = percent;
      p_.Report(percent);
    }
  }

 private:
  TProgressRec& p_;
  int64_t total_;
  int64_t done_ = 0;
  // Starts outside 0 to 100 so that a first result of 0 percent counts as a change and is
  // reported.
  int last_ = -1;
};

// A px24RGB pixel is stored blue, green, red. Code that writes channels directly uses the same
// layout, as in "2 - plane" or "2 - c".
void PutRGB(uint8_t* pixel, int r, int g, int b) {
  pixel[0] = static_cast<uint8_t>(b);
  pixel[1] = static_cast<uint8_t>(g);
  pixel[2] = static_cast<uint8_t>(r);
}

// Rounds first and clamps the integer afterwards, so 254.6 becomes 255 and -3.2 becomes 0 instead
// of wrapping in the cast to a byte.
uint8_t RoundClamp(double v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(RoundHalfEven(v), 0, 255));
}

// Y, Cb, Cr (full range) in a px24RGB pixel's red, green and blue bytes
// become R, G, B.
void YbrToRgb(uint8_t* pixel) {
  // The three samples are copied out before PutRGB overwrites them in place. Y = 100, Cb = 128, Cr
  // = 228 gives cr = 100 and cb = 0, hence red 240, green 29 and blue 100.
  const double y = pixel[2], cb = pixel[1] - 128.0, cr = pixel[0] - 128.0;
  PutRGB(pixel, RoundClamp(y + 1.402 * cr), RoundClamp(y - 0.34414 * cb - 0.71414 * cr),
         RoundClamp(y + 1.772 * cb));
}

// For images whose channels arrive one after the other: it may run only when all three are filled,
// and only once, since a second pass would convert RGB again. It expects 3 bytes per pixel.
void YbrImageToRgb(TPxBitmap& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x) YbrToRgb(row + 3 * static_cast<int64_t>(x));
  }
}

// The red, green and blue palette tables as 16-bit entries.
struct TPalette {
  std::vector<uint16_t> Red, Green, Blue;
  // An index past the end gives 0, so a missing palette tag, which TableOf returns as an empty
  // table, leaves that channel dark and causes no read outside the vector.
  static uint16_t At(const std::vector<uint16_t>& t, uint32_t i) { return i < t.size() ? t[i] : 0; }
};

// Reads one palette table from group 0028. A missing or empty tag gives an empty table; otherwise
// the table has one entry for each value that bitsAllocated bits can hold, 256 for 8 bits and
// 65536 for 16.
std::vector<uint16_t> TableOf(const TPxDicomTags& tags, uint16_t element, bool littleEndian,
                              int32_t bitsAllocated) {
  std::vector<uint16_t> table;
  const TPxDicomTag* tag = tags.Find(0x0028, element);
  if (!tag || tag->Data.empty()) return table;
  // The clamp limits the table to 65536 entries whatever the caller passes.
  const size_t entries = size_t{1} << std::clamp(bitsAllocated, 0, 16);
  table.assign(entries, 0);
  // Short data leaves the remaining entries at 0, surplus data is ignored, and an odd last byte is
  // dropped by the division.
  const size_t words = std::min(entries, tag->Data.size() / 2);
  for (size_t i = 0; i < words; ++i) {
    const uint8_t a = tag->Data[2 * i], b = tag->Data[2 * i + 1];
    table[i] =
        littleEndian ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
  }
  return table;
}

// Performs one load. Run walks the data set into a_, publishes the attributes in params_, and then
// has Decode fill image_ with frame index_. The decoders share r_, a_ and image_, so they depend
// on Run having set these first; an object serves a single Run.
class TReader {
 public:
  TReader(TPxStream& stream, TIOParams& params, TPxBitmap* bitmap, bool paramsOnly,
          TProgressRec& progress)
      : r_(stream), params_(params), dest_(bitmap), paramsOnly_(paramsOnly), progress_(progress) {}

  void Run() {
    // Without the preamble and "DICM" the data set starts at the first byte.
    char prefix[4] = {};
    // The size test comes first so that a short stream is not read at offset 128. On success the
    // reader stands at 132, right behind the prefix, which is where the walk begins.
    const bool preamble = r_.Size() >= 132 && r_.Seek(128) && r_.Bytes(prefix, 4) &&
                          std::memcmp(prefix, "DICM", 4) == 0;
    if (!preamble) {
      // Undoes the move to offset 128 made by the test above.
      r_.Seek(0);
      a_.NoPreamble = true;
    }
    params_.DICOM_Tags = TPxDicomTags(true);
    // The caller's rescale and window values are the starting point of the walk. Whatever a_ holds
    // afterwards is written back to params_ below.
    a_.RescaleIntercept = params_.DICOM_RescaleIntercept;
    a_.RescaleSlope = params_.DICOM_RescaleSlope;
    a_.WindowCenter = params_.DICOM_WindowCenter;
    a_.WindowWidth = params_.DICOM_WindowWidth;
    const auto& g = PxGlobalSettings();
    // A false result ends the load here, before the size, image count and window in params_ are
    // updated.
    if (!WalkDataSet(r_, params_.DICOM_Tags, a_, g.DicomRecordPixelData, progress_)) return;

    params_.BitsPerSample = a_.BitsStored;
    params_.SamplesPerPixel = a_.SamplesPerPixel;
    params_.Width = params_.OriginalWidth = a_.Columns;
    params_.Height = params_.OriginalHeight = a_.Rows;
    // A data set without a positive frame count is treated as one image; CheckFrameCount applies
    // the same minimum.
    params_.SetImageCount(std::max(a_.Frames, 1));
    params_.DICOM_RescaleIntercept = a_.RescaleIntercept;
    params_.DICOM_RescaleSlope = a_.RescaleSlope;
    params_.DICOM_WindowCenter = a_.WindowCenter;
    params_.DICOM_WindowWidth = a_.WindowWidth;
    // A negative position means that the element was not found. The ordinary pixel data wins when
    // both positions are known.
    const int64_t position =
        a_.PixelDataPosition >= 0 ? a_.PixelDataPosition : a_.JpegPixelDataPosition;
    params_.DICOM_HasPixelData = position >= 0;
    if (position < 0) {
      // The failures go from the least to the most understood data: no element at all, an element
      // running past the end, then a declared image size without pixels. The order matters,
      // because an overrun can also be the reason the pixels are missing.
      if (params_.DICOM_Tags.Empty()) {
        progress_.Fail(r_.Size() == 0 ? frTruncated : frCorrupt,
                       r_.Size() == 0 ? "the file is empty" : "no DICOM data element was found");
        return;
      }
      if (a_.Overrun) {
        progress_.Fail(frTruncated,
                       "the element at offset " + Number(a_.OverrunPosition) +
                           " runs past the end of the data, and no pixel data was found");
        return;
      }
      // A data set without an image (a report, a directory) is read for its
      // tags; one that describes an image has lost its pixels.
      if (a_.Rows > 0 && a_.Columns > 0) {
        progress_.Fail(frTruncated, "a " + Number(a_.Columns) + " x " + Number(a_.Rows) +
                                        " image without pixel data");
        return;
      }
      // Empties the destination, so a picture from an earlier load does not stay there beside the
      // new tags.
      if (!paramsOnly_ && dest_) dest_->MakeEmpty();
      return;
    }
    coding_ = CodingOf(a_.TransferSyntax);
    // Only the JPEG position was found, but the transfer syntax does not name a compressed coding.
    // The data at that position is then taken as JPEG and not as raw samples.
    if (a_.PixelDataPosition < 0 && coding_ == TCoding::Native) coding_ = TCoding::Jpeg;
    r_.Seek(position);
    // The check peeks at the data, so it needs the seek before it. It also runs ahead of the
    // return for parameter-only reads, so DicomFrameCount does not report pages that the data
    // cannot hold.
    if (!CheckFrameCount(position)) return;
    if (paramsOnly_ || !dest_) return;

    // Tested only now, so a parameter-only read of such a file succeeds and still delivers its
    // tags and size.
    if (coding_ == TCoding::Unsupported) {
      progress_.Fail(frUnsupported,
                     "transfer syntax " + SyntaxName(a_.TransferSyntax) + " is not supported");
      return;
    }
    // Forces the requested page into range: index 7 of 5 frames becomes 4. With a frame count of 0
    // the inner minimum is -1 at most, and the outer maximum makes it 0.
    index_ = std::max(0, std::min(params_.ImageIndex(), a_.Frames - 1));
    params_.DICOM_WindowCenterOffset = 0.0;
    // Changes the window in a_ only, after params_ received the one from the walk. It has to
    // precede Decode, because Grey takes the window from a_.
    ApplySoftcopyVoi();

    // A platform bitmap takes only a few formats: decode into a bitmap of
    // our own and hand over the result.
    TPxBitmap temporary;
    const bool viaTemporary = dest_->Location() == TPxLocation::TBitmap;
    image_ = viaTemporary ? &temporary : dest_;
    // Clears the display range that an earlier image may have left in the bitmap.
    image_->DisplayRangeLow = image_->DisplayRangeHigh = 0.0;
    Decode(position);
    // When decoding stopped before anything was allocated, the temporary is empty and the
    // destination is not assigned. Otherwise bilevel images go over as they are, and the rest,
    // such as px16g or px32f, is converted to px24RGB first.
    if (viaTemporary && !temporary.IsEmpty()) {
      if (temporary.PixelFormat() != px1g) temporary.SetPixelFormat(px24RGB);
      dest_->Assign(temporary);
    }
  }

 private:
  // Records the failure and returns false, so a bool method can write "return Fail(...)". The void
  // decoders ignore the result and have to return by themselves.
  bool Fail(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    return false;
  }

  // --- native layout

  // YBR_FULL_422 keeps two samples per pixel: Y for each, Cb and Cr shared.
  int32_t StoredSamples() const {
    // Four stored bytes cover two pixels in this layout, so a 100 x 10 frame of 8-bit data takes
    // 2000 bytes and not 3000.
    return a_.SamplesPerPixel == 3 && a_.Photometric == "YBR_FULL_422" ? 2 : a_.SamplesPerPixel;
  }
  int64_t FrameBits() const {
    // Widening the first factor makes the whole product 64-bit; rows times columns alone could
    // overflow 32 bits.
    const int64_t samples = int64_t{a_.Rows} * a_.Columns * StoredSamples();
    return samples * a_.BitsAllocated;
  }
  // Bytes of one native frame: rows of whole bytes, except for packed
  // 1- and 12-bit data, which runs on across rows and frames.
  int64_t FrameBytes() const {
    // A 10 x 3 bilevel frame has 30 bits and so takes 4 bytes. Padding each row to whole bytes
    // would give 6.
    if (a_.BitsAllocated == 1 || a_.BitsAllocated == 12) return (FrameBits() + 7) / 8;
    // Each row of each stored sample is rounded up to whole bytes. For 8, 16 and 32 bits nothing
    // is rounded, and the result equals FrameBits divided by 8.
    const int64_t rowBytes = (int64_t{a_.Columns} * a_.BitsAllocated + 7) / 8;
    return int64_t{a_.Rows} * StoredSamples() * rowBytes;
  }

  // Tests for the item tag (FFFE,E000) in little-endian order, with which encapsulated pixel data
  // opens. Peek leaves the position alone, so EncapsulatedFrame can still skip the tag itself.
  bool Encapsulated() {
    uint8_t first[4];
    return r_.Peek(first, 4) && first[0] == 0xFE && first[1] == 0xFF && first[2] == 0x00 &&
           first[3] == 0xE0;
  }

  // The declared frames must fit in the data before anything is allocated
  // for them (or offered as pages).
  bool CheckFrameCount(int64_t position) {
    const int64_t available = r_.Size() - position;
    const int64_t frames = std::max(a_.Frames, 1);
    if (Encapsulated()) {
      // Each item costs at least 8 bytes for its tag and length, so 100 frames cannot fit in fewer
      // than 800 bytes. The division avoids multiplying the declared count.
      if (frames > available / 8)
        return Fail(frTruncated, Number(frames) + " frames cannot fit in the " + Number(available) +
                                     " bytes of pixel data");
      return true;
    }
    // Compressed data without items has no size that could be predicted from the attributes.
    if (coding_ != TCoding::Native) return true;
    if (a_.Rows <= 0 || a_.Columns <= 0 || a_.BitsAllocated <= 0 || a_.SamplesPerPixel <= 0)
      return true;  // the decoder names what is missing
    const int64_t frameBytes = FrameBytes();
    // Packed frames share bytes at their borders, so the bits are added up before rounding. Three
    // bilevel frames of 10 x 1 need 30 bits, or 4 bytes, while three times the rounded frame size
    // would be 6.
    const int64_t needed = a_.BitsAllocated == 1 || a_.BitsAllocated == 12
                               ? (FrameBits() * frames + 7) / 8
                               : frameBytes * frames;
    // The 2 bytes of tolerance match the test in DecodeNative. Both have to allow the same
    // shortfall, or a file accepted by one would be refused by the other.
    if (needed > available + 2)
      return Fail(frTruncated, Number(frames) + (frames == 1 ? " frame" : " frames") + " of " +
                                   Number(frameBytes) + " bytes need " + Number(needed) +
                                   " bytes; the pixel data holds " + Number(available));
    return true;
  }

  // A window in the first item of the Softcopy VOI LUT Sequence wins.
  void ApplySoftcopyVoi() {
    // Centre and width are replaced independently: an item with only one of them leaves the other
    // as the walk found it. Text that is not a number unsets the value instead of keeping the
    // earlier one.
    const std::vector<TPxDicomTags>* items = params_.DICOM_Tags.ItemsOf(0x0028, 0x3110);
    if (!items) return;
    double v = 0.0;
    if (const TPxDicomTag* c = FindInItems(*items, 0x0028, 0x1050))
      a_.WindowCenter = ParseDecimal(c->Text(), v) ? v : kUnsetWindow;
    if (const TPxDicomTag* w = FindInItems(*items, 0x0028, 0x1051))
      a_.WindowWidth = ParseDecimal(w->Text(), v) ? v : kUnsetWindow;
  }

  // --- encapsulated frames

  struct TFragment {
    int64_t Start;  // of the item tag, relative to the first fragment
    int64_t Value;  // absolute position of the bytes
    int64_t Length;
  };

  // Reads the offset table and the fragment list, and gathers the bytes of
  // the wanted frame.
  bool EncapsulatedFrame(std::vector<uint8_t>& bytes) {
    // Skips the item tag that Encapsulated has recognised; the length of the offset table follows.
    r_.Skip(4);
    if (!r_.CanRead(4)) return Fail(frTruncated, "the pixel data ends in its offset table");
    const uint32_t tableLength = r_.U32LE();
    // 0xFFFFFFFF is the mark for an undefined length, which cannot be used to step over the table.
    if (tableLength == 0xFFFFFFFF || tableLength > r_.Remaining())
      return Fail(frCorrupt, "offset table of " + Number(tableLength) + " bytes in " +
                                 Number(r_.Remaining()) + " bytes of pixel data");
    std::vector<uint32_t> offsets;
    // Reads no more entries than there are frames. A 40-byte table in a file of 4 frames yields 4
    // entries, and the seek below passes over the other 24 bytes.
    const int64_t entries = std::min<int64_t>(tableLength / 4, a_.Frames);
    for (int64_t i = 0; i < entries; ++i) offsets.push_back(r_.U32LE());
    r_.Seek(r_.Position() + (tableLength - entries * 4));
    // Table offsets count from the tag of the first fragment, not from the start of the pixel
    // data. TFragment::Start uses the same origin, so the two can be compared directly.
    const int64_t first = r_.Position();

    std::vector<TFragment> fragments;
    while (r_.CanRead(8)) {
      const int64_t at = r_.Position();
      const uint16_t group = r_.U16LE(), element = r_.U16LE();
      const uint32_t length = r_.U32LE();
      // Any other tag ends the list, normally the sequence delimiter. Running out of data ends it
      // too, so a missing delimiter is tolerated.
      if (group != 0xFFFE || element != 0xE000) break;
      // Checking each length here means that the sum of the lengths, and the buffer sized from it
      // later, cannot exceed the data.
      if (length > r_.Remaining())
        return Fail(frTruncated, "fragment " + Number(static_cast<int64_t>(fragments.size()) + 1) +
                                     " of " + Number(length) +
                                     " bytes runs past the end of the data");
      fragments.push_back({at - first, r_.Position(), length});
      r_.Skip(length);
    }
    if (fragments.empty()) return Fail(frTruncated, "the pixel data holds no fragment");

    size_t from = 0, to = 0;  // fragments [from, to) make the frame
    // The table is used only if it has an entry for every one of several frames. An empty or
    // incomplete one falls through to the cases below.
    if (!offsets.empty() && a_.Frames > 1 && offsets.size() == static_cast<size_t>(a_.Frames)) {
      const int64_t start = offsets[static_cast<size_t>(index_)];
      // The last frame has no following entry and runs to the last fragment. With offsets 0, 1008
      // and 3024 and fragments at 0, 1008, 2016 and 3024, index 1 takes the range from 1008 up to
      // 3024, which is fragments 1 and 2.
      const int64_t end =
          index_ + 1 < a_.Frames ? int64_t{offsets[static_cast<size_t>(index_) + 1]} : INT64_MAX;
      while (from < fragments.size() && fragments[from].Start < start) ++from;
      // The offset has to hit a fragment's tag exactly. Requiring the end to lie after the start
      // rejects repeated or descending entries, which would select no fragment.
      if (from == fragments.size() || fragments[from].Start != start || end <= start)
        return Fail(frCorrupt, "offset table entry " + Number(index_ + 1) + " (" + Number(start) +
                                   ") does not start a fragment");
      to = from;
      while (to < fragments.size() && fragments[to].Start < end) ++to;
    } else if (a_.Frames <= 1) {
      // A single frame owns every fragment, however many the writer split it into.
      to = fragments.size();
    } else if (!GroupFragments(fragments, from, to)) {
      // Last resort: one fragment per frame, taken in order. This also covers files where the
      // fragments equal the frames in number, which GroupFragments declines.
      if (static_cast<size_t>(index_) >= fragments.size())
        return Fail(frTruncated, "frame " + Number(index_ + 1) + " of " + Number(a_.Frames) +
                                     ": the pixel data holds " +
                                     Number(static_cast<int64_t>(fragments.size())) + " fragments");
      from = static_cast<size_t>(index_);
      to = from + 1;
    }
    // Adds up the size first so that the buffer is allocated once, then joins the fragments
    // without their item headers, as the decoders expect one continuous stream.
    int64_t total = 0;
    for (size_t i = from; i < to; ++i) total += fragments[i].Length;
    bytes.resize(static_cast<size_t>(total));
    int64_t at = 0;
    for (size_t i = from; i < to; ++i) {
      r_.Seek(fragments[i].Value);
      r_.Bytes(bytes.data() + at, fragments[i].Length);
      at += fragments[i].Length;
    }
    return true;
  }

  // Without an offset table, more fragments than frames are told apart by
  // the start of each code stream (JPEG SOI, JPEG 2000 SOC).
  bool GroupFragments(const std::vector<TFragment>& fragments, size_t& from, size_t& to) {
    // Returning false tells the caller to take one fragment per frame. With no more fragments than
    // frames there is nothing to group.
    if (fragments.size() <= static_cast<size_t>(a_.Frames)) return false;
    std::vector<size_t> starts;
    for (size_t i = 0; i < fragments.size(); ++i) {
      uint8_t head[2] = {};
      r_.Seek(fragments[i].Value);
      // A fragment of fewer than 2 bytes cannot open a code stream and counts as a continuation of
      // the one before it.
      if (fragments[i].Length >= 2 && r_.Bytes(head, 2) && head[0] == 0xFF &&
          (head[1] == 0xD8 || head[1] == 0x4F))
        starts.push_back(i);
    }
    // The starts found have to equal the frames in number and include the first fragment;
    // otherwise the grouping would be a guess. With 2 frames, 5 fragments and starts at 0 and 3,
    // index 1 gets fragments 3 and 4.
    if (starts.size() != static_cast<size_t>(a_.Frames) || starts[0] != 0) return false;
    from = starts[static_cast<size_t>(index_)];
    to = static_cast<size_t>(index_) + 1 < starts.size() ? starts[static_cast<size_t>(index_) + 1]
                                                         : fragments.size();
    return true;
  }

  // --- decoding

  TGreySettings Grey(int32_t bitsStored) const {
    // Gathers what MapGrey needs from the attributes, the global settings and the caller's range
    // option. The bit depth is a parameter because the decoded samples may have another depth than
    // Bits Stored says: the 8-bit JPEG path passes 8.
    TGreySettings s;
    s.BitsStored = bitsStored;
    s.Signed = a_.PixelRepresentation == 1;
    s.Slope = a_.RescaleSlope;
    s.Intercept = a_.RescaleIntercept;
    s.Center = a_.WindowCenter;
    s.Width = a_.WindowWidth;
    s.Smallest = a_.SmallestPixelValue;
    s.Largest = a_.LargestPixelValue;
    s.AutoWindow = PxGlobalSettings().DicomAutoWindow;
    s.Range = params_.DICOM_Range;
    s.Monochrome1 = a_.Photometric == "MONOCHROME1";
    return s;
  }

  // All decoders that allocate the image themselves come through here, so the size limit is tested
  // before the memory is requested. The JPEG and JPEG 2000 library readers receive image_ directly
  // instead.
  bool Allocate(int32_t width, int32_t height, TPxPixelFormat format) {
    const std::string problem =
        PxGlobalSettings().ImageLimitProblem(width, height, PixelFormatBits(format));
    if (!problem.empty()) return Fail(frTooLarge, problem);
    if (!image_->Allocate(width, height, format))
      return Fail(frOutOfMemory, AllocationDetail(width, height));
    // The bitmap may be one the caller has used before, and an old alpha channel would not belong
    // to the new pixels.
    image_->RemoveAlphaChannel(false);
    return true;
  }

  void Decode(int64_t position) {
    // CheckFrameCount lets missing dimensions pass, so this is where they are refused, before a
    // decoder computes with them.
    if (a_.Rows <= 0 || a_.Columns <= 0) {
      Fail(frCorrupt, Number(a_.Columns) + " x " + Number(a_.Rows) + " is not an image size");
      return;
    }
    r_.Seek(position);
    std::vector<uint8_t> bytes;
    if (Encapsulated()) {
      // The items show that the data is compressed, but the transfer syntax does not say how, so
      // no decoder can be chosen.
      if (coding_ == TCoding::Native) {
        Fail(frUnsupported,
             "encapsulated pixel data in transfer syntax \"" + a_.TransferSyntax + "\"");
        return;
      }
      if (!EncapsulatedFrame(bytes)) return;
    } else if (coding_ != TCoding::Native) {
      // Compressed data without items: everything up to the end of the
      // element, or of the file.
      int64_t length = r_.Remaining();
      // The element's length is known only for ordinary pixel data and is negative when it was not
      // given. In the other cases the data extends to the end of the stream.
      if (position == a_.PixelDataPosition && a_.PixelDataLength >= 0)
        length = std::min(length, a_.PixelDataLength);
      bytes = r_.Vector(length);
    }
    // The native decoder gets no buffer: it reads row by row from r_, which still stands at the
    // pixel data. The others work on the complete frame in memory.
    switch (coding_) {
      case TCoding::Native:
        DecodeNative();
        break;
      case TCoding::Rle:
        DecodeRle(bytes);
        break;
      case TCoding::Jpeg:
      case TCoding::Lossless:
        DecodeJpegFamily(bytes);
        break;
      case TCoding::J2k:
        DecodeJ2k(bytes);
        break;
      // Run returns before Decode for this value; the case only completes the switch.
      case TCoding::Unsupported:
        break;
    }
  }

  // --- native data

  void DecodeNative() {
    // Refuses every layout the routines below cannot handle, finds the frame and dispatches on the
    // sample size. The routines rely on these checks and do not repeat them.
    const int32_t w = a_.Columns, spp = a_.SamplesPerPixel;
    const int32_t alloc = a_.BitsAllocated, bits = a_.BitsStored;
    const std::string& photometric = a_.Photometric;
    if (spp != 1 && spp != 3) {
      Fail(frUnsupported, Number(spp) + " samples per pixel");
      return;
    }
    if (alloc != 1 && alloc != 8 && alloc != 12 && alloc != 16 && alloc != 32) {
      Fail(frUnsupported, "Bits Allocated " + Number(alloc));
      return;
    }
    // The masks below are made by shifting 1 by Bits Stored, so the range has to be established
    // first.
    if (bits < 1 || bits > alloc) {
      Fail(frCorrupt, "Bits Stored " + Number(bits) + " with Bits Allocated " + Number(alloc));
      return;
    }
    if (spp == 3 && (alloc != 8 || (a_.PlanarConfiguration != 0 && a_.PlanarConfiguration != 1))) {
      Fail(frUnsupported, "colour samples of " + Number(alloc) + " bits, planar configuration " +
                              Number(a_.PlanarConfiguration));
      return;
    }
    // DecodeFloat does no grey mapping, so it could not invert MONOCHROME1 or look up a palette.
    if (alloc == 32 && photometric != "MONOCHROME2") {
      Fail(frUnsupported, "32-bit " + photometric + " samples");
      return;
    }
    if (spp == 3 && photometric.starts_with("YBR") && photometric != "YBR_FULL" &&
        photometric != "YBR_FULL_422") {
      Fail(frUnsupported, "native " + photometric + " data");
      return;
    }
    // Two neighbouring pixels share one Cb and Cr, so a row needs whole pairs; DecodeNativeColour
    // writes both pixels of a pair without testing the width.
    if (photometric == "YBR_FULL_422" && (w % 2 != 0 || a_.PlanarConfiguration != 0)) {
      Fail(frCorrupt, "YBR_FULL_422 data of odd width or in planes");
      return;
    }
    const int64_t frameStart = r_.Position();
    const int64_t frameBits = FrameBits();
    // Counted in bits because packed frames may begin inside a byte. For 10 x 3 bilevel frames,
    // index 1 starts at bit 30: byte 3, bit 6. The 30 bits then touch (30 + 6 + 7) / 8 = 5 bytes.
    const int64_t startBit = frameBits * index_;
    const int64_t start = frameStart + startBit / 8;
    const int64_t frameBytes = (frameBits + startBit % 8 + 7) / 8;
    // The last 2 bytes may be missing (odd lengths padded by writers that
    // did not pad).
    if (start + frameBytes > r_.Size() + 2) {
      Fail(frTruncated, "frame " + Number(index_ + 1) + " needs " + Number(frameBytes) +
                            " bytes at offset " + Number(start) + "; the data has " +
                            Number(r_.Size()));
      return;
    }
    // Within the tolerance above, a tiny frame could start beyond the end; the minimum keeps the
    // seek inside the data.
    r_.Seek(std::min(start, r_.Size()));
    const bool palette = photometric == "PALETTE COLOR" && spp == 1;
    if (spp == 3) {
      DecodeNativeColour();
    } else if (alloc == 1) {
      DecodeBilevel(static_cast<int>(startBit % 8));
    } else if (alloc == 12) {
      DecodePacked12(palette);
    } else if (alloc == 32) {
      DecodeFloat();
    } else {
      DecodeGreyOrPalette(palette);
    }
  }

  // Packed bits, the first pixel in the lowest bit, running on across rows.
  void DecodeBilevel(int bitOffset) {
    const int32_t w = a_.Columns, h = a_.Rows;
    if (!Allocate(w, h, px1g)) return;
    // The bits skipped in the first byte count as well, or the last pixels of a frame that starts
    // inside a byte would lie outside the buffer.
    const int64_t total = int64_t{w} * h + bitOffset;
    // Filled with 0 so that bytes missing at the end count as 0 bits.
    std::vector<uint8_t> data(static_cast<size_t>((total + 7) / 8), 0);
    r_.Some(data.data(), static_cast<int64_t>(data.size()));
    // MONOCHROME1 shows 0 as white. It is inverted only for the two range options that ask for
    // display values; with the others the stored bits are kept.
    const bool invert =
        a_.Photometric == "MONOCHROME1" &&
        (params_.DICOM_Range == pxdrApplyWindow || params_.DICOM_Range == pxdrSetBlackWhite);
    TRowProgress rows(progress_, h);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = image_->Scanline(y);
      // The loop only sets bits for white pixels, so the row has to be cleared beforehand.
      std::memset(row, 0, static_cast<size_t>(image_->RowLen()));
      for (int32_t x = 0; x < w; ++x) {
        // With a width of 10 and an offset of 6, the first pixel of row 1 is bit 16, the lowest
        // bit of byte 2. The bitmap runs the other way: its first pixel is the highest bit of the
        // byte.
        const int64_t i = int64_t{y} * w + x + bitOffset;
        const bool white = ((data[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) != invert;
        if (white) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      rows.Step();
    }
  }

  // Assembles a sample of 1, 2 or 4 bytes in the byte order of the data set. The 4-byte case
  // widens each byte before shifting, since a byte of 128 or more shifted by 24 would overflow a
  // signed int.
  uint32_t Sample(const uint8_t* p, int bytes) const {
    if (bytes == 1) return p[0];
    if (bytes == 2)
      return a_.LittleEndian ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                             : static_cast<uint32_t>((p[0] << 8) | p[1]);
    return a_.LittleEndian ? static_cast<uint32_t>(p[0]) | (uint32_t{p[1]} << 8) |
                                 (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
                           : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                 (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }

  void DecodeGreyOrPalette(bool palette) {
    const int32_t w = a_.Columns, h = a_.Rows, bits = a_.BitsStored;
    const int bytes = a_.BitsAllocated / 8;
    // Removes whatever lies above the stored bits: with 12 stored bits, 0xF123 becomes 0x0123.
    // Only 8- and 16-bit allocations reach this point, so the shift stays below 32.
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    TPalette tables;
    // The depth follows Bits Stored and not Bits Allocated: 8 stored bits in 16-bit words still
    // give px8g.
    TPxPixelFormat format = bits <= 8 ? px8g : px16g;
    if (palette) {
      tables = Palette();
      format = bits <= 8 ? px24RGB : pxRGB48;
    }
    if (!Allocate(w, h, format)) return;
    std::vector<uint8_t> row(static_cast<size_t>(w) * bytes);
    TRowProgress progress(progress_, h);
    for (int32_t y = 0; y < h; ++y) {
      r_.Some(row.data(), static_cast<int64_t>(row.size()));
      uint8_t* out = image_->Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = Sample(row.data() + static_cast<size_t>(x) * bytes, bytes) & mask;
        if (!palette && format == px8g) {
          out[x] = static_cast<uint8_t>(v);
        } else if (!palette) {
          out[2 * x] = static_cast<uint8_t>(v);
          out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        } else if (format == px24RGB) {
          // Dividing by 257 takes the 16-bit range exactly onto 8 bits, as 65535 / 257 = 255.
          PutRGB(out + 3 * static_cast<int64_t>(x), TPalette::At(tables.Red, v) / 257,
                 TPalette::At(tables.Green, v) / 257, TPalette::At(tables.Blue, v) / 257);
        } else {
          const uint16_t c[3] = {TPalette::At(tables.Red, v), TPalette::At(tables.Green, v),
                                 TPalette::At(tables.Blue, v)};
          for (int k = 0; k < 3; ++k) {
            out[6 * x + 2 * k] = static_cast<uint8_t>(c[k]);
            out[6 * x + 2 * k + 1] = static_cast<uint8_t>(c[k] >> 8);
          }
        }
      }
      // The buffer is cleared after each use, so a short read leaves zeros in the missing pixels
      // and not a copy of the previous row.
      std::fill(row.begin(), row.end(), uint8_t{0});
      progress.Step();
    }
    // Runs after the last row because it takes the whole image. Palette colours are final and skip
    // the window.
    if (!palette) MapGrey(*image_, Grey(bits), params_);
  }

  // Two 12-bit samples in three bytes, running on across rows.
  void DecodePacked12(bool palette) {
    if (palette) {
      Fail(frUnsupported, "packed 12-bit palette colour data");
      return;
    }
    const int32_t w = a_.Columns, h = a_.Rows;
    if (!Allocate(w, h, px16g)) return;
    const uint32_t mask = (uint32_t{1} << a_.BitsStored) - 1;
    uint8_t group[3] = {};
    TRowProgress progress(progress_, h);
    // Runs on across rows and is not reset. With a width of 3, row 1 begins at i = 3, the second
    // half of the group that was read for the last pixel of row 0; this is why group is declared
    // outside the loops.
    int64_t i = 0;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* out = image_->Scanline(y);
      for (int32_t x = 0; x < w; ++x, ++i) {
        uint32_t v;
        if (i % 2 == 0) {
          // Cleared so that a group cut short by the end of the data does not reuse bytes of the
          // one before.
          std::memset(group, 0, 3);
          r_.Some(group, 3);
          // The middle byte is shared: its low half is the top of the first sample, its high half
          // the bottom of the second. Bytes 0x34 0x12 0xAB give 0x234 and 0xAB1.
          v = group[0] | ((group[1] & 15u) << 8);
        } else {
          v = (group[1] >> 4) | (uint32_t{group[2]} << 4);
        }
        v &= mask;
        out[2 * x] = static_cast<uint8_t>(v);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      progress.Step();
    }
    MapGrey(*image_, Grey(a_.BitsStored), params_);
  }

  // 17- to 32-bit grey as floats: 0 black, the largest stored value white.
  void DecodeFloat() {
    const int32_t w = a_.Columns, h = a_.Rows, bits = a_.BitsStored;
    if (!Allocate(w, h, px32f)) return;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
    // The mask is also the largest value, so a sample with all stored bits set comes out as 1.0.
    // The result does not pass through MapGrey, so the rescale and window values leave it
    // unchanged.
    const double scale = 1.0 / static_cast<double>(mask);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    TRowProgress progress(progress_, h);
    for (int32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), uint8_t{0});
      r_.Some(row.data(), static_cast<int64_t>(row.size()));
      auto* out = reinterpret_cast<float*>(image_->Scanline(y));
      for (int32_t x = 0; x < w; ++x)
        out[x] =
            static_cast<float>((Sample(row.data() + 4 * static_cast<size_t>(x), 4) & mask) * scale);
      progress.Step();
    }
  }

  void DecodeNativeColour() {
    const int32_t w = a_.Columns, h = a_.Rows;
    // Moves shallow samples to the top of the byte: with 5 stored bits the shift is 3, and the
    // largest value 31 becomes 248.
    const int shift = 8 - a_.BitsStored;
    if (!Allocate(w, h, px24RGB)) return;
    const uint8_t mask = static_cast<uint8_t>((1u << a_.BitsStored) - 1);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    if (a_.PlanarConfiguration == 1) {
      // Each row is visited once per plane, hence three steps for each row of the image.
      TRowProgress progress(progress_, int64_t{h} * 3);
      for (int plane = 0; plane < 3; ++plane)
        for (int32_t y = 0; y < h; ++y) {
          std::fill(row.begin(), row.begin() + w, uint8_t{0});
          r_.Some(row.data(), w);
          uint8_t* out = image_->Scanline(y);
          for (int32_t x = 0; x < w; ++x)
            out[3 * x + 2 - plane] =
                static_cast<uint8_t>((row[static_cast<size_t>(x)] & mask) << shift);
          progress.Step();
        }
      // A pixel is complete only after the third plane, so the conversion cannot happen inside the
      // loop as it does for interleaved data.
      if (a_.Photometric == "YBR_FULL") YbrImageToRgb(*image_);
      return;
    }
    const bool ybr = a_.Photometric == "YBR_FULL", ybr422 = a_.Photometric == "YBR_FULL_422";
    TRowProgress progress(progress_, h);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* out = image_->Scanline(y);
      if (ybr422) {
        // Y1 Y2 Cb Cr for each pair of pixels.
        const int64_t n = int64_t{w} * 2;
        std::fill(row.begin(), row.begin() + n, uint8_t{0});
        r_.Some(row.data(), n);
        for (int32_t x = 0; x < w; x += 2) {
          const uint8_t* q = row.data() + static_cast<size_t>(x) * 2;
          for (int k = 0; k < 2; ++k) {
            uint8_t* p = out + 3 * static_cast<int64_t>(x + k);
            // Puts Y, Cb and Cr in the red, green and blue bytes, the arrangement YbrToRgb
            // expects. Both pixels take their own Y from q[k] and the same q[2] and q[3].
            PutRGB(p, q[k], q[2], q[3]);
            YbrToRgb(p);
          }
        }
      } else {
        std::fill(row.begin(), row.end(), uint8_t{0});
        r_.Some(row.data(), static_cast<int64_t>(row.size()));
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* q = row.data() + 3 * static_cast<size_t>(x);
          uint8_t* p = out + 3 * static_cast<int64_t>(x);
          PutRGB(p, (q[0] & mask) << shift, (q[1] & mask) << shift, (q[2] & mask) << shift);
          if (ybr) YbrToRgb(p);
        }
      }
      progress.Step();
    }
  }

  // Collects the tables from elements 1201, 1202 and 1203 of the tags already read, so it depends
  // on the walk and not on the position in the stream.
  TPalette Palette() const {
    TPalette p;
    const int32_t entriesBits = std::min(a_.BitsAllocated, 16);
    p.Red = TableOf(params_.DICOM_Tags, 0x1201, a_.LittleEndian, entriesBits);
    p.Green = TableOf(params_.DICOM_Tags, 0x1202, a_.LittleEndian, entriesBits);
    p.Blue = TableOf(params_.DICOM_Tags, 0x1203, a_.LittleEndian, entriesBits);
    return p;
  }

  // --- RLE

  void DecodeRle(const std::vector<uint8_t>& f) {
    const int32_t w = a_.Columns, h = a_.Rows, spp = a_.SamplesPerPixel, bits = a_.BitsStored;
    const std::string& photometric = a_.Photometric;
    const bool palette = photometric == "PALETTE COLOR";
    // The number of RLE segments, which is also the number of bytes per pixel: each segment
    // carries one byte plane. It stays 0 for combinations that have no decoder here.
    int needed = 0;
    if (spp == 1 && bits >= 1 && bits <= 8 && a_.BitsAllocated == 8) needed = 1;
    if (spp == 1 && bits >= 9 && bits <= 16 && a_.BitsAllocated == 16) needed = 2;
    if (spp == 3 && bits >= 1 && bits <= 8 && a_.BitsAllocated == 8 && !palette) needed = 3;
    if (needed == 0) {
      Fail(frUnsupported, "RLE data of " + Number(spp) + " samples of " + Number(bits) + " bits");
      return;
    }
    // The header is 64 bytes: the segment count and 15 offsets of 4 bytes each. They are
    // little-endian whatever a_.LittleEndian says.
    if (f.size() < 64) {
      Fail(frTruncated,
           "RLE frame of " + Number(static_cast<int64_t>(f.size())) + " bytes has no header");
      return;
    }
    auto u32 = [&](size_t at) {
      return uint32_t{f[at]} | (uint32_t{f[at + 1]} << 8) | (uint32_t{f[at + 2]} << 16) |
             (uint32_t{f[at + 3]} << 24);
    };
    const uint32_t count = u32(0);
    if (count != static_cast<uint32_t>(needed)) {
      Fail(frCorrupt,
           "RLE frame with " + Number(count) + " segments where " + Number(needed) + " are needed");
      return;
    }
    std::vector<std::pair<size_t, size_t>> segments;
    for (int i = 0; i < needed; ++i) {
      // A segment ends where the next one begins, and the last ends with the frame. The test below
      // therefore also enforces ascending offsets.
      const uint32_t begin = u32(4 + 4 * static_cast<size_t>(i));
      const uint32_t end =
          i + 1 < needed ? u32(8 + 4 * static_cast<size_t>(i)) : static_cast<uint32_t>(f.size());
      if (begin < 64 || begin > end || end > f.size()) {
        Fail(frCorrupt, "RLE segment " + Number(i + 1) + " at offset " + Number(begin) +
                            " lies outside the frame's " + Number(static_cast<int64_t>(f.size())) +
                            " bytes");
        return;
      }
      // A run of 128 bytes takes 2 bytes of data: a longer plane cannot be there.
      if (int64_t{w} * h > 64 * static_cast<int64_t>(end - begin) + 128) {
        Fail(frTruncated, "RLE segment " + Number(i + 1) + " of " + Number(end - begin) +
                              " bytes cannot hold " + Number(int64_t{w} * h) + " samples");
        return;
      }
      segments.push_back({begin, end});
    }
    TPxPixelFormat format = needed == 2 ? px16g : needed == 3 ? px24RGB : px8g;
    if (palette) format = px24RGB;
    if (!Allocate(w, h, format)) return;
    std::vector<uint8_t> indices;
    // Indices are collected apart from the image because a 16-bit index is spread over two
    // segments and can be looked up only when both have been read.
    if (palette) indices.assign(static_cast<size_t>(w) * h * needed, 0);

    TRowProgress progress(progress_, int64_t{h} * needed);
    for (int s = 0; s < needed; ++s) {
      // Where the segment's bytes go: one channel of the rows, or of the
      // palette indices.
      const int channel = needed == 3 ? 2 - s : needed == 2 ? 1 - s : 0;
      const int step = palette ? needed : needed == 3 ? 3 : needed;
      int64_t produced = 0;
      const int64_t wanted = int64_t{w} * h;
      int32_t x = 0, y = 0;
      auto rowStart = [&](int32_t row) {
        return palette ? indices.data() + int64_t{row} * w * needed + (needed - 1 - s)
                       : image_->Scanline(row) + channel;
      };
      uint8_t* dst = rowStart(0);
      // Stores N bytes: Literal's, or Value repeated when Literal is null.
      auto put = [&](const uint8_t* literal, uint8_t value, int64_t n) {
        while (n > 0 && produced < wanted) {
          const int64_t run = std::min<int64_t>(n, w - x);
          uint8_t* p = dst + static_cast<int64_t>(x) * step;
          if (literal) {
            for (int64_t k = 0; k < run; ++k) p[k * step] = literal[k];
            literal += run;
          } else {
            for (int64_t k = 0; k < run; ++k) p[k * step] = value;
          }
          produced += run;
          n -= run;
          x += static_cast<int32_t>(run);
          if (x == w) {
            x = 0;
            progress.Step();
            // After the last row there is no next start; the outer condition stops the loop
            // because produced has then reached wanted.
            if (++y < h) dst = rowStart(y);
          }
        }
      };
      size_t pos = segments[static_cast<size_t>(s)].first;
      const size_t end = segments[static_cast<size_t>(s)].second;
      while (produced < wanted && pos < end) {
        // The control byte is signed. From 0 to 127 it announces n + 1 literal bytes; from -1 to
        // -127 the next byte is repeated 1 - n times, so -3 gives 4 copies; -128 does nothing.
        const int8_t n = static_cast<int8_t>(f[pos++]);
        if (n >= 0) {
          const size_t literal = static_cast<size_t>(n) + 1;
          // A literal run cut off by the end of the segment still delivers the bytes it has. The
          // check after the loop then decides whether the plane is complete.
          const size_t take = std::min(literal, end - pos);
          put(f.data() + pos, 0, static_cast<int64_t>(take));
          pos += take;
          if (take < literal) break;
        } else if (n != -128) {
          if (pos >= end) break;
          put(nullptr, f[pos++], 1 - n);
        }
      }
      // Only a shortage is an error. Padding left in the segment after the last sample is not
      // looked at, because the loop stops once the plane is full.
      if (produced < wanted) {
        Fail(frTruncated, "RLE segment " + Number(s + 1) + " ends after " + Number(produced) +
                              " of " + Number(wanted) + " samples");
        return;
      }
    }
    if (palette) {
      const TPalette tables = Palette();
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = image_->Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* q = indices.data() + (int64_t{y} * w + x) * needed;
          const uint32_t v = needed == 2 ? (uint32_t{q[1]} << 8) | q[0] : q[0];
          PutRGB(out + 3 * static_cast<int64_t>(x), TPalette::At(tables.Red, v) / 257,
                 TPalette::At(tables.Green, v) / 257, TPalette::At(tables.Blue, v) / 257);
        }
      }
      return;
    }
    if (needed == 3) {
      if (photometric == "YBR_FULL") YbrImageToRgb(*image_);
      return;
    }
    // The planes may carry bits above Bits Stored; they have to go before MapGrey interprets the
    // samples.
    MaskStored(bits);
    MapGrey(*image_, Grey(bits), params_);
  }

  // Keeps the Bits Stored low bits of every grey sample.
  void MaskStored(int32_t bits) {
    // Expects a grey image of 8 or 16 bits; anything other than px16g is handled as one byte per
    // pixel.
    const bool wide = image_->PixelFormat() == px16g;
    const uint32_t mask = (uint32_t{1} << std::clamp(bits, 1, 16)) - 1;
    for (int32_t y = 0; y < image_->Height(); ++y) {
      uint8_t* row = image_->Scanline(y);
      for (int32_t x = 0; x < image_->Width(); ++x) {
        if (wide) {
          const uint32_t v = (row[2 * x] | (row[2 * x + 1] << 8)) & mask;
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          row[x] = static_cast<uint8_t>(row[x] & mask);
        }
      }
    }
  }

  // --- JPEG

  void DecodeJpegFamily(const std::vector<uint8_t>& data) {
    uint8_t marker = 0;
    int32_t precision = 0;
    // The decoder is chosen by the frame header inside the data and not by the transfer syntax, so
    // a lossless frame under a baseline syntax, or the reverse, still reaches the right one.
    if (!FindJpegFrame(data, marker, precision)) {
      Fail(frCorrupt, "the frame holds no JPEG frame header");
      return;
    }
    // 0xC3 is SOF3, lossless Huffman coding, which has its own decoder.
    if (marker == 0xC3) {
      DecodeLosslessFrame(data);
      return;
    }
    if (precision != 8) {
      Fail(frUnsupported, Number(precision) + "-bit JPEG (SOF" + Number(marker - 0xC0) +
                              "): the JPEG library decodes 8-bit samples only");
      return;
    }
    TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
    // A separate set of parameters, so what the JPEG reader records does not overwrite the DICOM
    // values in params_.
    TIOParams jpegParams;
    jpeg::TJpegReadOptions options;
    options.NativeFormat = true;
    options.ReadMetadata = false;
    jpeg::ReadJpegStream(stream, *image_, jpegParams, progress_, options);
    if (progress_.Aborted()) {
      // A reason given by the JPEG reader is kept; the general message is added only when the load
      // stopped without one.
      if (progress_.FailureCategory() == frNone)
        Fail(frCorrupt, "the JPEG frame could not be decoded");
      return;
    }
    if (image_->PixelFormat() == px8g) {
      MapGrey(*image_, Grey(8), params_);
    } else if (a_.SamplesPerPixel == 1 && image_->PixelFormat() == px24RGB) {
      image_->SetPixelFormat(px8g);
      MapGrey(*image_, Grey(8), params_);
    }
  }

  void DecodeLosslessFrame(const std::vector<uint8_t>& data) {
    TLosslessFrame frame;
    if (!LosslessFrameOf(data, frame)) {
      Fail(frCorrupt, "the lossless JPEG frame header is damaged");
      return;
    }
    const int32_t spp = a_.SamplesPerPixel;
    if (frame.Components != spp || (spp != 1 && spp != 3)) {
      Fail(frCorrupt, "a lossless JPEG frame of " + Number(frame.Components) + " components for " +
                          Number(spp) + " samples per pixel");
      return;
    }
    if (spp == 3 && frame.Precision > 8) {
      Fail(frUnsupported, Number(frame.Precision) + "-bit lossless JPEG colour");
      return;
    }
    // A Huffman code takes at least one bit per sample, so 1000 bytes can hold at most 8000
    // samples. A header claiming more is refused before the allocation.
    if (frame.Width <= 0 || frame.Height <= 0 ||
        int64_t{frame.Width} * frame.Height * spp > 8 * static_cast<int64_t>(data.size())) {
      Fail(frTruncated, "a lossless JPEG frame of " + Number(frame.Width) + " x " +
                            Number(frame.Height) + " cannot fit in " +
                            Number(static_cast<int64_t>(data.size())) + " bytes");
      return;
    }
    const TPxPixelFormat format = spp == 3 ? px24RGB : frame.Precision <= 8 ? px8g : px16g;
    if (!Allocate(frame.Width, frame.Height, format)) return;
    TPxBitmap& image = *image_;
    // Receives one row of a scan. The samples are interleaved by the n components of that scan,
    // and components[k] says which channel the k-th one fills, so scans with one component and
    // scans with all three both work.
    const TLosslessRowSink sink = [&](int32_t row, const std::vector<int>& components,
                                      const uint16_t* samples) {
      uint8_t* out = image.Scanline(row);
      const size_t n = components.size();
      for (int32_t x = 0; x < frame.Width; ++x)
        for (size_t k = 0; k < n; ++k) {
          const uint16_t v = samples[static_cast<size_t>(x) * n + k];
          const int c = components[k];
          if (format == px16g) {
            out[2 * x] = static_cast<uint8_t>(v);
            out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          } else if (format == px8g) {
            out[x] = static_cast<uint8_t>(v);
          } else if (c < 3) {
            out[3 * x + 2 - c] = static_cast<uint8_t>(v);
          }
        }
    };
    if (!DecodeLossless(data, sink, progress_)) return;
    if (spp == 3) {
      // Waits for the whole image, because the channels may have come in separate scans.
      if (a_.Photometric == "YBR_FULL") YbrImageToRgb(image);
      return;
    }
    // The frame cannot hold more bits than its precision: Bits Stored 16 with 12-bit samples is
    // taken as 12, so mask and window fit the decoded values.
    const int32_t bits = std::clamp(a_.BitsStored, 1, frame.Precision);
    MaskStored(bits);
    MapGrey(image, Grey(bits), params_);
  }

  // --- JPEG 2000

  // Whether the first component of a bare code stream is signed (SIZ's Ssiz).
  static bool J2kSigned(const std::vector<uint8_t>& d) {
    // Byte 42 follows from the header layout: 2 bytes SOC, 2 bytes SIZ marker, 2 length, 2
    // capabilities, 32 for eight sizes and offsets, and 2 for the component count. Its top bit is
    // the sign flag. Data in a JP2 wrapper fails the marker test and gives false.
    return d.size() > 42 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51 &&
           (d[42] & 0x80) != 0;
  }

  void DecodeJ2k(const std::vector<uint8_t>& data) {
    static const uint8_t kCodeStream[] = {0xFF, 0x4F, 0xFF, 0x51};
    static const uint8_t kJp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    // Accepts a bare code stream or one wrapped in a JP2 file, recognised by its signature box.
    if (!(data.size() >= 4 && std::memcmp(data.data(), kCodeStream, 4) == 0) &&
        !(data.size() >= 8 && std::memcmp(data.data(), kJp2, 8) == 0)) {
      Fail(frCorrupt, "the frame holds no JPEG 2000 code stream");
      return;
    }
    TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
    TIOParams j2kParams;
    j2kParams.NativePixelFormat = true;
    ReadJ2kStream(stream, *image_, j2kParams, false, progress_);
    if (progress_.Aborted()) {
      if (progress_.FailureCategory() == frNone)
        Fail(frCorrupt, "the JPEG 2000 frame could not be decoded");
      return;
    }
    const int32_t bits = std::clamp(j2kParams.BitsPerSample, 1, 16);
    const bool isSigned = J2kSigned(data);
    // Bilevel and colour images are finished as delivered; only single-sample images go on to the
    // grey mapping.
    if (image_->PixelFormat() == px1g || a_.SamplesPerPixel != 1 || j2kParams.SamplesPerPixel != 1)
      return;
    // The module delivers samples scaled to the pixel format (signed ones
    // offset to unsigned); the grey mapping wants the stored values back.
    const uint32_t max = (uint32_t{1} << bits) - 1;
    // The offset that was added to signed samples: 2048 for 12 bits.
    const uint32_t half = uint32_t{1} << (bits - 1);
    if (image_->PixelFormat() == px24RGB) image_->SetPixelFormat(px8g);
    const bool wide = image_->PixelFormat() == px16g;
    const uint32_t full = wide ? 0xFFFF : 0xFF;
    for (int32_t y = 0; y < image_->Height(); ++y) {
      uint8_t* row = image_->Scanline(y);
      for (int32_t x = 0; x < image_->Width(); ++x) {
        uint32_t v = wide ? static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8)) : row[x];
        // Undoes the scaling: for 12 bits in px16g, 65535 returns to 4095 and 32768 to 2048.
        // Nothing is to be done when the depth fills the format, as with 8 bits in px8g.
        if (max != full)
          v = static_cast<uint32_t>(RoundHalfEven(static_cast<double>(max) * v / full));
        // Takes the offset off again and leaves two's complement in the low bits. A 12-bit -1
        // arrives as 2047; 2047 - 2048 masked with 4095 is 4095, the stored pattern for -1.
        if (isSigned) v = (v - half) & max;
        if (wide) {
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          row[x] = static_cast<uint8_t>(v);
        }
      }
    }
    TGreySettings grey = Grey(bits);
    // Either source may mark the samples as signed: the code stream itself or the Pixel
    // Representation of the data set.
    grey.Signed = isSigned || a_.PixelRepresentation == 1;
    MapGrey(*image_, grey, params_);
  }

  TByteReader r_;
  TIOParams& params_;
  // May be null when only the parameters are wanted; Run returns before decoding in that case.
  TPxBitmap* dest_;
  bool paramsOnly_;
  TProgressRec& progress_;
  // Filled by WalkDataSet. Afterwards only ApplySoftcopyVoi changes it, replacing the window.
  TImageAttributes a_;
  TCoding coding_ = TCoding::Native;
  // Zero-based frame to decode, already forced into the range of the declared frames.
  int32_t index_ = 0;
  // Where the decoders write: the caller's bitmap or the temporary inside Run. It must not be used
  // after Run, when the temporary is gone.
  TPxBitmap* image_ = nullptr;
};

}  // namespace

// Uses a new reader for each call, so nothing carries over between loads. Failures are reported
// through progress, and the bitmap may be null.
void ReadDicomStream(TPxStream& stream, TIOParams& params, TPxBitmap* bitmap, bool paramsOnly,
                     TProgressRec& progress) {
  TReader reader(stream, params, bitmap, paramsOnly, progress);
  reader.Run();
}

// Looks for the prefix relative to the current position and puts the stream back there, so it can
// be called ahead of a load. A bare data set without the preamble gives false, although
// ReadDicomStream would attempt it.
bool IsDicomStream(TPxStream& stream) {
  const int64_t start = stream.Position();
  char prefix[4] = {};
  bool found = false;
  if (stream.Size() - start >= 132 && stream.Seek(start + 128) == start + 128)
    found = stream.Read(prefix, 4) == 4 && std::memcmp(prefix, "DICM", 4) == 0;
  stream.Seek(start);
  return found;
}

// Runs a parameter-only read without a bitmap, so no pixels are decoded. An aborted read counts as
// 0 frames. A readable data set without an image still counts as 1, the minimum that Run sets.
int32_t DicomFrameCount(TPxStream& stream) {
  const int64_t start = stream.Position();
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadDicomStream(stream, params, nullptr, true, progress);
  stream.Seek(start);
  return aborting ? 0 : params.ImageCount();
}

int32_t DicomFrameCount(const std::string& fileName) {
  // A file that cannot be opened or read counts as 0 frames; exceptions of other types pass on to
  // the caller.
  try {
    TPxFileStream stream(fileName, TPxFileStream::Mode::Read);
    return DicomFrameCount(stream);
  } catch (const EPxException&) {
    return 0;
  }
}

}  // namespace ardenvale
