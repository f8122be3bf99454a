// Why a load or save failed, and what a reader repaired, for every built-in
// format: each damaged file gives the expected category, and a detail where
// the codec knows what was wrong; each file a reader keeps in part carries a
// warning naming the damage; intact files carry none.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"

namespace ardenvale::test {
namespace {

using TBytes = std::vector<uint8_t>;

// A smooth 40 x 24 picture: compressible, and every row differs.
void Picture(TPxBitmap& b, TPxPixelFormat format = px24RGB) {
  // The picture is drawn as px24RGB whatever the requested format, and converted only afterwards,
  // so a px1g picture derives from the same colours. No channel wraps: the largest values are 39 *
  // 6 = 234, 23 * 10 = 230 and (39 + 23) * 3 = 186.
  b.Allocate(40, 24, px24RGB);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 40; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 10),
                         static_cast<uint8_t>((x + y) * 3)));
  if (format != px24RGB) b.SetPixelFormat(format);
}

// A failed save is recorded as a test failure and the bytes written so far are still returned, so
// the caller carries on with whatever the stream holds.
TBytes Save(int32_t type, const std::function<void(TIOParams&)>& setUp = {},
            TPxPixelFormat format = px24RGB) {
  TPxBitmap image;
  Picture(image, format);
  TImageIO io(&image);
  // Calling an empty std::function throws, so cases without options must skip the call. The
  // options have to be set before SaveToStream runs.
  if (setUp) setUp(io.Params());
  TPxMemoryStream out;
  EXPECT_TRUE(io.SaveToStream(out, type)) << type;
  return out.Data();
}

// Outcome of one Load. The image itself is gone when Load returns, so of its contents only the
// width is kept, for tests that check that a damaged file still gave a picture.
struct TLoad {
  bool loaded = false;
  TIOStatus status;
  int32_t width = 0;
};

// Makes no expectation of its own, because the same helper serves files that must fail and files
// that must load. Callers judge the result.
TLoad Load(const TBytes& data, int32_t type) {
  TPxBitmap image;
  TImageIO io(&image);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  TLoad r;
  r.loaded = io.LoadFromStream(stream, type);
  r.status = io.Status;
  r.width = image.Width();
  return r;
}

// Takes its data by value, so the intact file can be reused for further cases. Without the
// minimum, a length beyond the end would make resize append zeros instead of leaving the data
// alone.
TBytes Cut(TBytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// Position of the first occurrence of Pattern at or after From.
size_t Find(const TBytes& d, const TBytes& pattern, size_t from = 0) {
  // From must not exceed the size of the data. A miss is recorded as a test failure and gives the
  // size of the data as the position.
  const auto it = std::search(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(),
                              pattern.begin(), pattern.end());
  EXPECT_NE(it, d.end()) << "pattern not found";
  return static_cast<size_t>(it - d.begin());
}

uint32_t U32BE(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
  // would not fit a signed int. PNG stores its lengths and checksums in this byte order.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutU32BE(uint8_t* p, uint32_t v) {
  // The highest byte goes first: i = 0 shifts by 24 and i = 3 by 0, so 0x123 is stored as 00 00 01
  // 23.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// --- PNG chunks

// Offset of the length field of the first chunk of Type.
size_t PngChunk(const TBytes& png, const char* type) {
  // The first chunk follows the 8-byte PNG signature.
  size_t at = 8;
  while (at + 8 <= png.size()) {
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    // A chunk's length counts only its data, so the step adds 12 for the length, type and checksum
    // fields. An IHDR of 13 bytes at offset 8 puts the next chunk at 33.
    at += 12 + U32BE(&png[at]);
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 8;
}

// The checksum covers the type and the data but not the length field, hence length + 4 bytes
// starting at the type. The length must already be in place, because it also decides where the
// checksum is stored.
void FixCrc(TBytes& png, size_t chunk) {
  const uint32_t length = U32BE(&png[chunk]);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[chunk + 4], length + 4));
  PutU32BE(&png[chunk + 8 + length], crc);
}

// --- TIFF directory entries (the writer's little-endian classic files)

// Offset of the 4-byte value field of Tag in the first directory.
size_t TiffField(const TBytes& tif, uint16_t tag) {
  // Bytes 4 to 7 of the header hold the directory's offset, lowest byte first. A big-endian file
  // would be misread here.
  const uint32_t ifd = tif[4] | (tif[5] << 8) | (tif[6] << 16) | (uint32_t{tif[7]} << 24);
  const int count = tif[ifd] | (tif[ifd + 1] << 8);
  for (int i = 0; i < count; ++i) {
    // The entries follow a 2-byte count and take 12 bytes each: tag, type, value count, then the
    // value field at + 8. With the directory at 8, entry 1 starts at 22 and its value field at 30.
    const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    if ((tif[e] | (tif[e + 1] << 8)) == tag) return e + 8;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// A single 16-bit value sits in the first two bytes of the 4-byte field, so the other two stay as
// they are. 34712 is 0x8798 and is stored as 98 87.
void SetTiffShort(TBytes& tif, uint16_t tag, uint16_t value) {
  const size_t f = TiffField(tif, tag);
  tif[f] = static_cast<uint8_t>(value);
  tif[f + 1] = static_cast<uint8_t>(value >> 8);
}

// Reads the whole field as it stands. For a tag whose values do not fit in four bytes, the result
// is the offset of those values and not a value.
uint32_t TiffLong(const TBytes& tif, uint16_t tag) {
  const size_t f = TiffField(tif, tag);
  return tif[f] | (tif[f + 1] << 8) | (tif[f + 2] << 16) | (uint32_t{tif[f + 3]} << 24);
}

// A single-strip file that ends inside its strip: a copy of the strip cut
// at Keep bytes is appended and the strip offset points to it, while the
// byte count still names the whole strip.
TBytes CutTiffStrip(const TBytes& tif, size_t keep) {
  // Tag 273 is the strip offset and 279 the strip's byte count. With more than one strip these
  // fields would hold offsets of arrays, so the helper works only for single-strip files.
  const uint32_t offset = TiffLong(tif, 273);
  TBytes out = tif;
  if (out.size() & 1) out.push_back(0);
  const auto moved = static_cast<uint32_t>(out.size());
  // The bytes are copied from tif and not from out, as inserting a vector's own elements into
  // itself is not allowed. Keep must not exceed the strip's length.
  out.insert(out.end(), tif.begin() + offset, tif.begin() + offset + keep);
  // Everything before the appended copy keeps its place, so the directory stays readable. Simply
  // cutting the file could remove the directory along with the strip, and the load would then fail
  // instead of giving a warning.
  const size_t field = TiffField(out, 273);
  for (int i = 0; i < 4; ++i) out[field + i] = static_cast<uint8_t>(moved >> (8 * i));
  return out;
}

// Half of the entropy-coded data of a JPEG stream at Start (of Size bytes).
size_t HalfTheScan(const TBytes& d, size_t start, size_t size) {
  // The result is a position in d, not a length. With a stream of 900 bytes at 100 and its scan
  // marker at 400, the cut falls at 400 + (1000 - 400) / 2 = 700.
  const size_t sos = Find(d, {0xFF, 0xDA}, start);
  return sos + (start + size - sos) / 2;
}

// The zlib data of a PNG split into two IDAT chunks: the deflate data, then
// the 4 bytes of its Adler-32 (flipped when Damage is set).
TBytes SplitIdat(const TBytes& png, bool damage) {
  // Expects the image data in a single IDAT chunk, because the last 4 bytes of that chunk are
  // taken to be the Adler-32.
  const size_t idat = PngChunk(png, "IDAT");
  const uint32_t length = U32BE(&png[idat]);
  const TBytes zlib(png.begin() + static_cast<std::ptrdiff_t>(idat + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(idat + 8 + length));
  TBytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(idat));
  auto chunk = [&](const uint8_t* data, uint32_t n) {
    const size_t at = out.size();
    // Grows the output first and then fills in length, type and data. FixCrc comes last because it
    // reads the length and sums the bytes written before it.
    out.resize(at + 8 + n + 4);
    PutU32BE(&out[at], n);
    std::memcpy(&out[at + 4], "IDAT", 4);
    std::memcpy(&out[at + 8], data, n);
    FixCrc(out, at);
  };
  chunk(zlib.data(), length - 4);
  TBytes adler(zlib.end() - 4, zlib.end());
  // The bit is flipped before the chunk is built, so the chunk's CRC matches the damaged bytes and
  // only the zlib check can object.
  if (damage) adler[3] ^= 0x01;
  chunk(adler.data(), 4);
  // The old IDAT takes 12 + length bytes with its framing; copying resumes right behind it.
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(idat + 12 + length), png.end());
  return out;
}

// --- failures

struct TFailureCase {
  const char* name;
  int32_t type;
  TBytes data;
  // Also steers the test: a case that expects frTooLarge is loaded under the lowered pixel limit,
  // the others under the normal one.
  TIOFailure expected;
};

// Every pixel limit case loads a 40 x 24 file with the limit at 100 pixels.
std::vector<TFailureCase> FailureCases() {
  std::vector<TFailureCase> c;

  const TBytes bmp = Save(ftBMP);
  c.push_back({"BMP truncated pixel rows", ftBMP, Cut(bmp, bmp.size() - 500), frTruncated});
  TBytes bmpSignature = bmp;
  bmpSignature[0] = 'X';
  c.push_back({"BMP without its signature", ftBMP, bmpSignature, frCorrupt});
  TBytes bmpDepth = bmp;
  bmpDepth[28] = 2;  // bits per pixel
  c.push_back({"BMP at 2 bits per pixel", ftBMP, bmpDepth, frUnsupported});
  // Saved with one 8-bit sample a pixel, then only the compression field is altered, so the rest
  // of the header still describes an ordinary file.
  TBytes bmpJpeg = Save(ftBMP, [](TIOParams& p) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
  });
  bmpJpeg[30] = 4;  // compression: JPEG inside
  c.push_back({"BMP holding JPEG data", ftBMP, bmpJpeg, frUnsupported});
  // The file is intact. It fails only because the test lowers the limit: 40 x 24 is 960 pixels
  // against 100.
  c.push_back({"BMP over the pixel limit", ftBMP, bmp, frTooLarge});

  const TBytes wbmp = Save(ftWBMP);
  // A WBMP row of 40 one-bit pixels takes 5 bytes, so the last two rows are missing.
  c.push_back({"WBMP truncated", ftWBMP, Cut(wbmp, wbmp.size() - 10), frTruncated});
  TBytes wbmpFixed = wbmp;
  wbmpFixed[1] = 0x40;
  c.push_back({"WBMP with a fixed header field", ftWBMP, wbmpFixed, frCorrupt});
  TBytes wbmpType = wbmp;
  wbmpType[0] = 2;
  c.push_back({"WBMP of type 2", ftWBMP, wbmpType, frUnsupported});
  c.push_back({"WBMP over the pixel limit", ftWBMP, wbmp, frTooLarge});

  const TBytes ppm = Save(ftPXM);
  c.push_back({"PPM truncated", ftPXM, Cut(ppm, ppm.size() - 100), frTruncated});
  // The header asks for 4 x 3 values with a maximum of 9, which makes twelve, and only 1, 2 and 3
  // follow.
  c.push_back({"PGM text truncated", ftPXM,
               TBytes{'P', '2', ' ', '4', ' ', '3', ' ', '9', ' ', '1', ' ', '2', ' ', '3'},
               frTruncated});
  TBytes ppmMagic = ppm;
  ppmMagic[0] = 'Q';
  c.push_back({"PPM without its magic", ftPXM, ppmMagic, frCorrupt});
  TBytes pam = ppm;
  pam[1] = '7';
  c.push_back({"PAM (P7)", ftPXM, pam, frUnsupported});
  // Netpbm formats allow a maximum of 65535. The single pixel has six bytes, enough for three
  // samples of two bytes, so the file is not short by that measure.
  c.push_back(
      {"PPM with a maximum of 70000", ftPXM,
       TBytes{'P', '6', ' ', '1', ' ', '1', ' ', '7', '0', '0', '0', '0', ' ', 0, 0, 0, 0, 0, 0},
       frUnsupported});
  c.push_back({"PPM over the pixel limit", ftPXM, ppm, frTooLarge});

  const TBytes gif = Save(ftGIF);
  // The first 13 bytes are the signature and the screen descriptor, followed by 256 colours of 3
  // bytes. The cut at 781 leaves no image block at all.
  c.push_back({"GIF ending after its header", ftGIF, Cut(gif, 13 + 3 * 256), frTruncated});
  TBytes gifSignature = gif;
  gifSignature[0] = 'J';
  c.push_back({"GIF without its signature", ftGIF, gifSignature, frCorrupt});
  TBytes gifCodeSize = gif;
  // The search starts behind the colour table, where a colour byte could also be 0x2C. From the
  // separator, 8 bytes of position and size and one of flags lead to the code size at + 10.
  gifCodeSize[Find(gif, {0x2C}, 13 + 3 * 256) + 10] = 12;  // LZW minimum code size
  c.push_back({"GIF with code size 12", ftGIF, gifCodeSize, frCorrupt});
  c.push_back({"GIF over the pixel limit", ftGIF, gif, frTooLarge});

  const TBytes jpg = Save(ftJPEG);
  // The frame header follows its marker: length at + 2, sample precision at + 4, height at + 5 and
  // width at + 7. The cases below edit it at these offsets.
  const size_t sof = Find(jpg, {0xFF, 0xC0});
  c.push_back({"JPEG ending in its header", ftJPEG, Cut(jpg, sof + 4), frTruncated});
  TBytes jpgEmpty = jpg;
  jpgEmpty[sof + 5] = jpgEmpty[sof + 6] = 0;  // height 0
  c.push_back({"JPEG of height 0", ftJPEG, jpgEmpty, frCorrupt});
  TBytes jpgLossless = jpg;
  jpgLossless[sof + 1] = 0xC3;
  c.push_back({"JPEG lossless process", ftJPEG, jpgLossless, frUnsupported});
  TBytes jpg12 = jpg;
  jpg12[sof + 4] = 12;  // sample precision
  c.push_back({"JPEG of 12-bit samples", ftJPEG, jpg12, frUnsupported});
  c.push_back({"JPEG over the pixel limit", ftJPEG, jpg, frTooLarge});

  const TBytes png = Save(ftPNG);
  const size_t idat = PngChunk(png, "IDAT");
  // Skips the chunk's length and type and keeps 40 bytes of its data, while the length field still
  // promises all of it.
  c.push_back({"PNG ending inside its image data", ftPNG, Cut(png, idat + 8 + 40), frTruncated});
  TBytes pngHeaderCrc = png;
  // IHDR has 13 bytes of data, so this is the first byte of its checksum.
  pngHeaderCrc[PngChunk(png, "IHDR") + 8 + 13] ^= 0x55;
  c.push_back({"PNG with a bad header checksum", ftPNG, pngHeaderCrc, frCorrupt});
  TBytes pngDataCrc = png;
  pngDataCrc[idat + 8 + U32BE(&png[idat])] ^= 0x55;
  c.push_back({"PNG with a bad image data checksum", ftPNG, pngDataCrc, frCorrupt});
  // A checksum that ends the last row's data fails that row.
  TBytes pngAdler = png;
  pngAdler[idat + 8 + U32BE(&png[idat]) - 1] ^= 0x01;
  // Without a matching CRC the file would fail on the chunk checksum, as in the case before, and
  // the zlib check would go untested.
  FixCrc(pngAdler, idat);
  c.push_back({"PNG whose zlib checksum fails the last row", ftPNG, pngAdler, frCorrupt});
  c.push_back({"PNG over the pixel limit", ftPNG, png, frTooLarge});

  const TBytes tif = Save(ftTIFF);
  c.push_back({"TIFF ending before its directory", ftTIFF, Cut(tif, 600), frTruncated});
  // Six bytes hold the byte order, the version number and only half of the directory offset.
  c.push_back({"TIFF header cut", ftTIFF, Cut(tif, 6), frTruncated});
  TBytes tifWidth = tif;
  SetTiffShort(tifWidth, 256, 0);
  c.push_back({"TIFF of width 0", ftTIFF, tifWidth, frCorrupt});
  TBytes tifScheme = tif;
  SetTiffShort(tifScheme, 259, 34712);
  c.push_back({"TIFF compression 34712", ftTIFF, tifScheme, frUnsupported});
  TBytes tifBits = tif;
  // Three 16-bit values need 6 bytes and do not fit in the field, so TiffLong gives their offset
  // and the write changes the first of them.
  tifBits[TiffLong(tif, 258)] = 12;  // BitsPerSample: 12, 8, 8
  c.push_back({"TIFF with unequal sample sizes", ftTIFF, tifBits, frUnsupported});
  c.push_back({"TIFF over the pixel limit", ftTIFF, tif, frTooLarge});
  return c;
}

// Sets the process-wide pixel limit for one scope. The destructor puts the old value back even
// when an assertion leaves the test early, so later tests are not affected.
class TPixelLimit {
 public:
  explicit TPixelLimit(int64_t limit) : saved_(PxGlobalSettings().MaxPixels) {
    PxGlobalSettings().MaxPixels = limit;
  }
  ~TPixelLimit() { PxGlobalSettings().MaxPixels = saved_; }

 private:
  int64_t saved_;
};

TEST(FailureReasons, DamagedFilesFailWithTheirCategory) {
  for (const TFailureCase& c : FailureCases()) {
    const bool limited = c.expected == frTooLarge;
    // For the other cases this writes the current limit back unchanged. The object lives for one
    // pass of the loop, so a lowered limit is gone before the next case loads.
    TPixelLimit limit(limited ? 100 : PxGlobalSettings().MaxPixels);
    const TLoad r = Load(c.data, c.type);
    EXPECT_FALSE(r.loaded) << c.name;
    EXPECT_EQ(r.status.Failure.Category, c.expected) << c.name << ": " << r.status.Failure.Text();
    // Every built-in reader says what it found; the driver's fallback
    // reason has no detail.
    EXPECT_FALSE(r.status.Failure.Detail.empty()) << c.name;
    if (limited) {
      EXPECT_NE(r.status.Failure.Detail.find("40 x 24"), std::string::npos) << c.name;
    }
  }
}

TEST(FailureReasons, DetailsSayWhereTheDataEnds) {
  const TBytes bmp = Save(ftBMP);
  // 40 pixels of 3 bytes: 120 bytes a row; 500 bytes less leaves 19 whole
  // rows of 24.
  EXPECT_EQ(Load(Cut(bmp, bmp.size() - 500), ftBMP).status.Failure.Detail,
            "row 20 of 24: pixel data ends");
  const TBytes png = Save(ftPNG);
  const std::string detail =
      Load(Cut(png, PngChunk(png, "IDAT") + 8 + 40), ftPNG).status.Failure.Detail;
  // rfind with position 0 tests for a prefix. The row reached depends on how the data was
  // compressed, so only the shape of the message is fixed.
  EXPECT_EQ(detail.rfind("row ", 0), 0u) << detail;
  EXPECT_NE(detail.find(" of 24: "), std::string::npos) << detail;
  TBytes tif = Save(ftTIFF);
  SetTiffShort(tif, 259, 34712);
  EXPECT_EQ(Load(tif, ftTIFF).status.Failure.Detail, "TIFF compression 34712 is not supported");
  // Declared after the other loads because it stays in force to the end of the test.
  TPixelLimit limit(100);
  EXPECT_EQ(Load(Save(ftGIF), ftGIF).status.Failure.Detail, "40 x 24 exceeds the pixel limit");
}

// Accepts only the first Room bytes, as a full disk would.
class TFullStream final : public TPxStream {
 public:
  explicit TFullStream(int64_t room) : room_(room) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    // The limit applies to the position, not to the bytes written in total: with room for 60, a
    // write of 20 at 50 stores 10, and one at 60 stores none. A writer can still seek back and
    // rewrite the start. The short count returned is how it learns of the failure.
    const int64_t n = std::clamp<int64_t>(room_ - inner_.Position(), 0, count);
    return inner_.Write(buffer, n);
  }
  int64_t Seek(int64_t position) override { return inner_.Seek(position); }
  int64_t Position() const override { return inner_.Position(); }
  int64_t Size() const override { return inner_.Size(); }

 private:
  TPxMemoryStream inner_;
  // Size of the writable area counted from the start of the stream; it does not shrink as data
  // arrives.
  int64_t room_;
};

TEST(FailureReasons, WritersReportShortWritesAndWhatTheyCannotWrite) {
  for (int32_t type : {ftBMP, ftWBMP, ftPXM, ftGIF, ftJPEG, ftPNG, ftTIFF}) {
    TPxBitmap image;
    Picture(image);
    TImageIO io(&image);
    // 60 bytes are too few even for the WBMP, whose 24 rows of 5 bytes take 120.
    TFullStream full(60);
    EXPECT_FALSE(io.SaveToStream(full, type)) << type;
    EXPECT_EQ(io.Status.Failure.Category, frIOError) << type << ": " << io.Status.Failure.Text();
    EXPECT_FALSE(io.Status.Failure.Detail.empty()) << type;
  }
  // A GIF holds at most 65535 pixels a side.
  TPxBitmap wide;
  wide.Allocate(70000, 1, px24RGB);
  TImageIO gif(&wide);
  TPxMemoryStream out;
  EXPECT_FALSE(gif.SaveToStream(out, ftGIF));
  EXPECT_EQ(gif.Status.Failure.Category, frTooLarge) << gif.Status.Failure.Text();
  // Types that are read but never written.
  TPxBitmap image;
  Picture(image);
  TImageIO io(&image);
  for (int32_t type : {ftCUR, ftWMF}) {
    EXPECT_FALSE(io.SaveToStream(out, type)) << type;
    EXPECT_EQ(io.Status.Failure.Category, frNoWriter) << type;
  }
}

// --- damage kept as warnings

struct TWarningCase {
  const char* name;
  int32_t type;
  TBytes data;
  TIOFailure category;
  std::string text;  // the warning's detail contains this
};

std::vector<TWarningCase> WarningCases() {
  std::vector<TWarningCase> c;

  TBytes bmp = Save(ftBMP);
  // Only the lowest byte of the little-endian field changes, and the expected text adds 100 to the
  // whole size. The two agree only while that byte is at most 155: 118 becomes 218 without a
  // carry.
  bmp[2] = static_cast<uint8_t>(bmp[2] + 100);  // file size field
  c.push_back({"BMP whose file size field is too large", ftBMP, bmp, frTruncated,
               "the header gives a file size of " + std::to_string(Save(ftBMP).size() + 100) +
                   " bytes, the file has " + std::to_string(bmp.size())});

  const TBytes gif = Save(ftGIF);
  c.push_back({"GIF whose image data ends", ftGIF, Cut(gif, gif.size() * 2 / 3), frTruncated,
               "image data ends"});

  const TBytes jpg = Save(ftJPEG);
  // The expected text is libjpeg's own message, so the case also shows that the library's warnings
  // reach the status.
  c.push_back({"JPEG whose data ends", ftJPEG, Cut(jpg, HalfTheScan(jpg, 0, jpg.size())),
               frTruncated, "Premature end of JPEG file"});
  // The damage below is filled with 0xFE because 0xFF would be read as the start of a marker.
  TBytes huffman = jpg;
  const size_t scan = Find(jpg, {0xFF, 0xDA});
  // The scan header's length counts its own two bytes but not the marker. A length of 12 puts the
  // first entropy-coded byte at scan + 14.
  const size_t data = scan + 2 + (jpg[scan + 2] << 8 | jpg[scan + 3]);
  // Ones throughout a stretch of entropy-coded data: no Huffman table has
  // such long codes.
  std::fill(huffman.begin() + static_cast<std::ptrdiff_t>(data + 40),
            huffman.begin() + static_cast<std::ptrdiff_t>(data + 60), uint8_t{0xFE});
  c.push_back({"JPEG with corrupt Huffman data", ftJPEG, huffman, frCorrupt, "Corrupt JPEG data"});

  TBytes pngText = Save(ftPNG, [](TIOParams& p) {
    p.PngTextKeys = {"Comment"};
    p.PngTextValues = {"ancillary"};
  });
  // The fourth byte of the chunk's data belongs to the key, so "Comment" becomes "ComMent". The
  // chunk is not needed to decode the picture, so the load can go on.
  pngText[PngChunk(pngText, "tEXt") + 8 + 3] ^= 0x20;  // text changed, CRC not
  c.push_back(
      {"PNG ancillary chunk with a bad checksum", ftPNG, pngText, frCorrupt, "tEXt: CRC error"});
  // The checksum in an IDAT chunk of its own is checked after the last row.
  c.push_back({"PNG whose zlib checksum does not match", ftPNG, SplitIdat(Save(ftPNG), true),
               frCorrupt, "IDAT: incorrect data check"});

  const TBytes lzw = Save(ftTIFF, [](TIOParams& p) { p.TiffCompression = 5; });
  c.push_back({"TIFF whose LZW strip ends", ftTIFF, CutTiffStrip(lzw, TiffLong(lzw, 279) / 2),
               frTruncated, "strip 1: LZW data ends"});
  // TiffCompression is the writer's own numbering and not the value of the file's compression tag:
  // 8 gives PackBits here, 9 Deflate.
  const TBytes packBits = Save(ftTIFF, [](TIOParams& p) { p.TiffCompression = 8; });
  c.push_back({"TIFF whose PackBits strip ends", ftTIFF,
               CutTiffStrip(packBits, TiffLong(packBits, 279) / 2), frTruncated,
               "strip 1: PackBits data ends"});
  TBytes deflate = Save(ftTIFF, [](TIOParams& p) { p.TiffCompression = 9; });
  // Offset plus byte count is the end of the strip, and zlib data closes with its checksum. No
  // outer checksum has to be repaired as in PNG.
  const uint32_t zipEnd = TiffLong(deflate, 273) + TiffLong(deflate, 279);
  deflate[zipEnd - 1] ^= 0x01;  // the Adler-32 of the strip
  c.push_back({"TIFF whose Deflate checksum does not match", ftTIFF, deflate, frCorrupt,
               "incorrect data check"});
  const TBytes jpegStrip = Save(ftTIFF, [](TIOParams& p) { p.TiffCompression = 7; });
  // HalfTheScan searches from the strip's start and returns a file position, while CutTiffStrip
  // wants a number of bytes, so the start is subtracted again.
  const uint32_t stripAt = TiffLong(jpegStrip, 273), stripBytes = TiffLong(jpegStrip, 279);
  c.push_back({"TIFF whose JPEG strip ends", ftTIFF,
               CutTiffStrip(jpegStrip, HalfTheScan(jpegStrip, stripAt, stripBytes) - stripAt),
               frTruncated, "Premature end of JPEG file"});
  return c;
}

TEST(DamageWarnings, ReadersKeepWhatTheyCanAndSayWhy) {
  for (const TWarningCase& c : WarningCases()) {
    const TLoad r = Load(c.data, c.type);
    EXPECT_TRUE(r.loaded) << c.name << ": " << r.status.Failure.Text();
    EXPECT_EQ(r.width, 40) << c.name;
    const auto& w = r.status.Warnings;
    // Category and text must match in the same message. Further warnings are allowed, and on a
    // failure all of them are printed.
    const bool found = std::any_of(w.begin(), w.end(), [&](const TIOMessage& m) {
      return m.Category == c.category && m.Detail.find(c.text) != std::string::npos;
    });
    std::string all;
    for (const TIOMessage& m : w) all += "\n  " + m.Text();
    EXPECT_TRUE(found) << c.name << ": no " << IOFailureText(c.category) << " warning with \""
                       << c.text << "\"; got:" << all;
  }
}

TEST(DamageWarnings, RowOfTheDamageIsNamed) {
  // 40 x 24 at one byte an index: the data ends a third before the end of a
  // file whose image data is most of it, so inside the image.
  const TBytes gif = Save(ftGIF);
  const TLoad g = Load(Cut(gif, gif.size() * 2 / 3), ftGIF);
  // Stops the test here when there is no warning, since the next lines read the first element.
  ASSERT_FALSE(g.status.Warnings.empty());
  EXPECT_EQ(g.status.Warnings[0].Detail.rfind("row ", 0), 0u) << g.status.Warnings[0].Detail;
  EXPECT_NE(g.status.Warnings[0].Detail.find(" of 24: image data ends"), std::string::npos)
      << g.status.Warnings[0].Detail;
  const TBytes jpg = Save(ftJPEG);
  const TLoad j = Load(Cut(jpg, HalfTheScan(jpg, 0, jpg.size())), ftJPEG);
  ASSERT_FALSE(j.status.Warnings.empty());
  EXPECT_EQ(j.status.Warnings[0].Detail.rfind("row ", 0), 0u) << j.status.Warnings[0].Detail;
}

TEST(DamageWarnings, IntactFilesHaveNone) {
  struct TIntact {
    const char* name;
    int32_t type;
    // Left empty for the writer's default options; Save then skips the call.
    std::function<void(TIOParams&)> setUp;
    TPxPixelFormat format = px24RGB;
  };
  const TIntact files[] = {
      {"BMP", ftBMP, {}},
      {"BMP RLE8", ftBMP,
       [](TIOParams& p) {
         p.BitsPerSample = 8;
         p.SamplesPerPixel = 1;
         p.BmpCompressed = true;
       }},
      {"WBMP", ftWBMP, {}},
      {"PPM", ftPXM, {}},
      {"GIF interlaced", ftGIF, [](TIOParams& p) { p.GifInterlaced = true; }},
      {"JPEG progressive", ftJPEG, [](TIOParams& p) { p.JpegProgressive = true; }},
      {"PNG interlaced", ftPNG, [](TIOParams& p) { p.PngInterlaced = true; }},
      {"TIFF", ftTIFF, {}},
      {"TIFF LZW", ftTIFF, [](TIOParams& p) { p.TiffCompression = 5; }},
      {"TIFF JPEG", ftTIFF, [](TIOParams& p) { p.TiffCompression = 7; }},
      {"TIFF PackBits", ftTIFF, [](TIOParams& p) { p.TiffCompression = 8; }},
      {"TIFF Deflate", ftTIFF, [](TIOParams& p) { p.TiffCompression = 9; }},
      {"TIFF Group 4", ftTIFF, [](TIOParams& p) { p.TiffCompression = 4; }, px1g},
      {"TIFF Group 3", ftTIFF, [](TIOParams& p) { p.TiffCompression = 3; }, px1g},
  };
  for (const TIntact& f : files) {
    const TLoad r = Load(Save(f.type, f.setUp, f.format), f.type);
    EXPECT_TRUE(r.loaded) << f.name << ": " << r.status.Failure.Text();
    std::string all;
    for (const TIOMessage& m : r.status.Warnings) all += "\n  " + m.Text();
    EXPECT_TRUE(r.status.Warnings.empty()) << f.name << ":" << all;
  }
  // The checksum in a chunk of its own, undamaged.
  const TLoad split = Load(SplitIdat(Save(ftPNG), false), ftPNG);
  // Counterpart of the split file with a flipped bit: it shows that the warning there comes from
  // the checksum and not from the second IDAT chunk.
  EXPECT_TRUE(split.loaded) << split.status.Failure.Text();
  EXPECT_TRUE(split.status.Warnings.empty());
}

}  // namespace
}  // namespace ardenvale::test
