/*
 * Builds the valid files from which damaged copies are made, grouped in families by format.
 * BuildSeeds picks a family's builder, which draws small patterned bitmaps, saves them through the
 * writers with chosen options or lays out bytes by hand, and wraps each result in a TSeed. Walkers
 * for PNG, GIF, TIFF and JPEG then mark where the header fields lie, while simpler formats mark a
 * fixed stretch at the front. Further families can be added to a shared table with
 * RegisterSeedFamily, and must be there before they are asked for. A writer that fails throws, so
 * a seed is not silently lost.
 */
#include "tests/imaging/robustness/robustness_seeds.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "formats/register_formats.h"
#include "formats/tiff/tiff.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"

namespace ardenvale::robustness {

namespace {

using TBytes = std::vector<uint8_t>;
using TSetup = std::function<void(TIOParams&)>;

// --- test images

TRGB Colour(int i) {
  // The casts wrap modulo 256, which keeps neighbouring palette entries far apart: index 2 gives
  // 74, 195 and 149.
  return TRGB{static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91 + 13),
              static_cast<uint8_t>(255 - i * 53)};
}

// Stores the low byte first and drops everything above 16 bits.
void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A pattern with edges, runs and gradients, so every coder has work to do.
std::unique_ptr<TPxBitmap> MakeImage(TPxPixelFormat format, int32_t w, int32_t h,
                                     int colours = 256) {
  // The caller owns the image. The content depends only on the arguments, so each run makes the
  // same picture.
  auto image = std::make_unique<TPxBitmap>();
  if (!image->Allocate(w, h, format)) throw std::runtime_error("cannot allocate a seed image");
  if (format == px8p) {
    // Entries from colours upwards are set to zero values, and the used count tells how many are
    // meant.
    for (int i = 0; i < 256; ++i) image->SetPaletteEntry(i, i < colours ? Colour(i) : TRGB{});
    image->SetPaletteUsed(colours);
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      // Left third flat, so run-length coders find runs.
      const int v = x < w / 3 ? 7 : x * 11 + y * 7 + ((x * y) & 15);
      switch (format) {
        // Blocks three pixels wide and two rows high alternate. Both branches write the bit, so
        // the pattern does not depend on what the new bitmap held.
        case px1g:
          if (((x / 3) + (y / 2)) % 2)
            row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
          else
            row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
          break;
        case px8p:
          // Keeps each index below the colour count, which the seeds saved with four bits per
          // sample need: they pass 16.
          row[x] = static_cast<uint8_t>(v % colours);
          break;
        case px8g:
          row[x] = static_cast<uint8_t>(v);
          break;
        case px16g:
          // Multiplying by 257 repeats the byte in both halves, so 7 becomes 0x0707; adding the
          // row number makes the low byte differ.
          PutLE16(row + 2 * x, static_cast<uint32_t>(v * 257 + y) & 0xFFFF);
          break;
        case px24RGB:
          row[3 * x] = static_cast<uint8_t>(v);
          row[3 * x + 1] = static_cast<uint8_t>(y * 14);
          row[3 * x + 2] = static_cast<uint8_t>(255 - x * 5);
          break;
        case pxRGB48:
          // The step of 9000 keeps the three samples of a pixel apart: for v = 7 they are 1757,
          // 10757 and 19757.
          for (int c = 0; c < 3; ++c)
            PutLE16(row + 6 * x + 2 * c, static_cast<uint32_t>(v * 251 + c * 9000) & 0xFFFF);
          break;
        default:
          throw std::runtime_error("no pattern for this pixel format");
      }
    }
  }
  return image;
}

// The first three columns are fully transparent and the last two fully opaque, with a wrapping
// gradient between them, so both extremes and partial values occur in one plane.
void AddAlpha(TPxBitmap& image) {
  TPxBitmap* alpha = image.AlphaChannel();
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* row = alpha->Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x)
      row[x] = x < 3 ? 0 : (x > image.Width() - 3 ? 255 : static_cast<uint8_t>(x * 20 + y * 3));
  }
}

// Matches the writer's depth settings to the bitmap. Formats without a case of their own are
// described as three samples of 8 bits.
void DescribeDepth(const TPxBitmap& image, TIOParams& p) {
  switch (image.PixelFormat()) {
    case px1g:
      p.BitsPerSample = 1, p.SamplesPerPixel = 1;
      break;
    case px8p:
    case px8g:
      p.BitsPerSample = 8, p.SamplesPerPixel = 1;
      break;
    case px16g:
      p.BitsPerSample = 16, p.SamplesPerPixel = 1;
      break;
    case pxRGB48:
      p.BitsPerSample = 16, p.SamplesPerPixel = 3;
      break;
    default:
      p.BitsPerSample = 8, p.SamplesPerPixel = 3;
      break;
  }
}

// Saves through the driver; the setup runs after the depth was described.
TBytes Save(TPxBitmap& image, int32_t fileType, const TSetup& setup = {},
            bool streamHeader = false) {
  TImageIO io(&image);
  DescribeDepth(image, io.Params());
  if (setup) setup(io.Params());
  io.StreamHeaders = streamHeader;
  TPxMemoryStream stream;
  // An empty stream counts as a failure even when the writer reports success.
  if (!io.SaveToStream(stream, fileType) || stream.Data().empty())
    throw std::runtime_error("a writer failed to make a seed");
  return stream.Data();
}

// The caller must make sure that four bytes are there. Each byte is widened before the shift, so a
// set top bit does not run into the sign.
uint32_t BE32(const TBytes& d, size_t p) {
  return (uint32_t{d[p]} << 24) | (uint32_t{d[p + 1]} << 16) | (uint32_t{d[p + 2]} << 8) | d[p + 3];
}
uint32_t LE16(const TBytes& d, size_t p) {
  return d[p] | (uint32_t{d[p + 1]} << 8);
}
uint32_t LE32(const TBytes& d, size_t p) {
  return LE16(d, p) | (LE16(d, p + 2) << 16);
}

// --- where the header fields are

void PngFields(TSeed& s) {
  // Relies on the lengths in the file being right, as they are fresh from the writer; AddRange
  // cuts whatever would pass the end.
  AddRange(s, 0, 8);
  size_t pos = 8;
  while (pos + 12 <= s.Data.size()) {
    const uint32_t len = BE32(s.Data, pos);
    AddRange(s, pos, pos + 8);
    // Compressed picture data stays unmarked, which keeps field mutations on the headers. The
    // checksums are not marked either.
    if (std::memcmp(&s.Data[pos + 4], "IDAT", 4) != 0) AddRange(s, pos + 8, pos + 8 + len);
    pos += 12 + static_cast<size_t>(len);
  }
}

void GifFields(TSeed& s) {
  const TBytes& d = s.Data;
  // The first 13 bytes are the signature and the screen descriptor.
  AddRange(s, 0, 13);
  size_t pos = 13;
  // The low three bits give the table size: a value of 1 means 3 << 2 = 12 bytes, a value of 7
  // means 768. The table itself is not marked.
  if (d.size() > 10 && (d[10] & 0x80)) pos += 3u << ((d[10] & 7) + 1);
  // Expects the position of a length byte, steps over each block with its length byte, and returns
  // the place after the closing zero.
  auto skipSubBlocks = [&](size_t p) {
    while (p < d.size() && d[p] != 0) p += 1 + d[p];
    return p + 1;
  };
  while (pos < d.size() && d[pos] != 0x3B) {
    if (d[pos] == 0x21 && pos + 2 < d.size()) {
      // Introducer, label, length byte and the first block; later blocks of the extension are
      // skipped unmarked.
      AddRange(s, pos, pos + 3 + d[pos + 2]);
      pos = skipSubBlocks(pos + 2);
    } else if (d[pos] == 0x2C && pos + 10 < d.size()) {
      AddRange(s, pos, pos + 12);  // descriptor, code size, first block length
      size_t p = pos + 10;
      if (d[pos + 9] & 0x80) p += 3u << ((d[pos + 9] & 7) + 1);
      // The extra one steps over the code size byte that precedes the picture blocks.
      pos = skipSubBlocks(p + 1);
    } else {
      break;
    }
  }
}

// Classic little-endian TIFF as our writer makes it: every directory and the
// short arrays they point to.
void TiffFields(TSeed& s) {
  const TBytes& d = s.Data;
  AddRange(s, 0, 8);
  // Bytes per value, indexed by the field type from 0 to 12.
  static constexpr uint32_t kTypeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  uint32_t ifd = LE32(d, 4);
  // At most 16 directories are followed, so a chain that loops back still ends.
  for (int guard = 0; guard < 16 && ifd != 0 && ifd + 2 <= d.size(); ++guard) {
    const uint32_t n = LE16(d, ifd);
    // A count of two bytes and 12 bytes for each entry; the four bytes after them hold the offset
    // of the next directory. Three entries take 2 + 36 + 4 = 42 bytes.
    const size_t end = ifd + 2 + size_t{n} * 12;
    if (end + 4 > d.size()) break;
    AddRange(s, ifd, end + 4);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = ifd + 2 + size_t{i} * 12;
      const uint32_t type = LE16(d, e + 2), count = LE32(d, e + 4);
      const uint64_t bytes = uint64_t{count} * (type < 13 ? kTypeSizes[type] : 1);
      // Values of up to four bytes sit in the entry itself. Three 16-bit values take 6 bytes, so
      // the entry holds their offset instead.
      if (bytes > 4) {
        const uint32_t at = LE32(d, e + 8);
        // Long arrays are marked for their first 256 bytes only.
        AddRange(s, at, at + std::min<uint64_t>(bytes, 256));
      }
    }
    ifd = LE32(d, end);
  }
}

// Every marker segment before the first scan's data.
void JpegFields(TSeed& s, size_t start) {
  const TBytes& d = s.Data;
  // The start is 0 for a plain file and 12 when a stream header comes first.
  AddRange(s, start, start + 2);
  size_t pos = start + 2;
  while (pos + 4 <= d.size() && d[pos] == 0xFF) {
    const uint8_t marker = d[pos + 1];
    const size_t len = (size_t{d[pos + 2]} << 8) | d[pos + 3];
    // The stored length counts its own two bytes but not the two marker bytes, hence the 2 added
    // here and in the step below.
    AddRange(s, pos, pos + 2 + len);
    // Tested after marking, so the scan header is included and the coded data behind it is not.
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
}

// --- hand-built layouts

TBytes BmpBitFields16() {
  const int32_t w = 9, h = 5;
  // Rows are padded to a multiple of four bytes: 9 pixels take 18 bytes, and (18 + 3) / 4 * 4 =
  // 20.
  const uint32_t rowLen = (w * 2 + 3) / 4 * 4;
  // File header, information header and three colour masks put the pixels at 66.
  const uint32_t dataAt = 14 + 40 + 12;
  TBytes d(dataAt + rowLen * h, 0);
  auto put32 = [&](size_t p, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[p + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  d[0] = 'B', d[1] = 'M';
  put32(2, static_cast<uint32_t>(d.size()));
  put32(10, dataAt);
  put32(14, 40);
  put32(18, w);
  put32(22, static_cast<uint32_t>(-h));  // top-down
  PutLE16(&d[26], 1);
  PutLE16(&d[28], 16);
  put32(30, 3);  // bit fields
  // Five bits of red, six of green and five of blue.
  put32(54, 0xF800), put32(58, 0x07E0), put32(62, 0x001F);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) PutLE16(&d[dataAt + y * rowLen + 2 * x], x * 3001 + y * 77);
  return d;
}

// A 108-byte header with alpha bit fields.
TBytes BmpV4Alpha() {
  const int32_t w = 6, h = 4;
  // The masks are part of the larger header here, so the pixels start at 14 + 108 = 122. Rows of
  // four-byte pixels need no padding.
  const uint32_t dataAt = 14 + 108;
  TBytes d(dataAt + w * h * 4, 0);
  auto put32 = [&](size_t p, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[p + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  d[0] = 'B', d[1] = 'M';
  put32(2, static_cast<uint32_t>(d.size()));
  put32(10, dataAt);
  put32(14, 108);
  put32(18, w);
  put32(22, h);
  PutLE16(&d[26], 1);
  PutLE16(&d[28], 32);
  put32(30, 3);
  put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF), put32(66, 0xFF000000);
  put32(70, 0x73524742);  // 'sRGB'
  // Pixel i gets alpha i, red 3i, green 5i and blue 7i. With 24 pixels the largest part is 7 * 23
  // = 161, so nothing carries into the next byte; pixel 2 is 0x02060A0E.
  for (uint32_t i = 0; i < uint32_t(w * h); ++i) put32(dataAt + 4 * i, i * 0x01030507u);
  return d;
}

// Zero bytes inside the string are kept. A literal containing them must be passed with its length,
// or the string would end at the first one.
TBytes Text(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

// A minimal EXIF block: orientation, a resolution and a sub-directory with
// one text tag.
TBytes ExifSegment() {
  TBytes d = Text(std::string("Exif\0\0", 6));
  // All offsets inside the block count from here, behind the six identifying bytes, so the two put
  // functions add it.
  const size_t t = d.size();
  // The parts end at 8, 10, 46, 50, 58, 60, 72, 76 and 96. The offsets written below depend on
  // these sums, so an added entry moves everything after it.
  d.resize(t + 8 + 2 + 3 * 12 + 4 + 8 + 2 + 12 + 4 + 20, 0);
  auto put16 = [&](size_t p, uint32_t v) { PutLE16(&d[t + p], v); };
  auto put32 = [&](size_t p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
  };
  d[t] = 'I', d[t + 1] = 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, 3);
  put16(10, 0x112), put16(12, 3), put32(14, 1), put16(18, 6);
  // A fraction does not fit in the entry, so the entry points to offset 50, where 72 and 1 are
  // stored.
  put16(22, 0x11A), put16(24, 5), put32(26, 1), put32(30, 50);
  // Points to the sub-directory at 58, whose one text lies at 76.
  put16(34, 0x8769), put16(36, 4), put32(38, 1), put32(42, 58);
  put32(46, 0);
  put32(50, 72), put32(54, 1);
  put16(58, 1);
  put16(60, 0x9003), put16(62, 2), put32(64, 20), put32(68, 76);
  put32(72, 0);
  // Twenty bytes are the 19 characters and the literal's closing zero, matching the count in the
  // entry.
  std::memcpy(&d[t + 76], "2026:01:02 03:04:05", 20);
  return d;
}

TBytes IptcSegment() {
  TBytes d =
      Text(std::string("Photoshop 3.0\0"
                       "8BIM\x04\x04\0\0\0\0\0\x0c",
                       26));
  // These are 12 bytes, the length given by the last byte of the text above; the two must change
  // together.
  const TBytes iptc = {0x1C, 0x02, 0x05, 0x00, 0x04, 't', 'e', 's', 't', 0x1C, 0x02, 0x00};
  d.insert(d.end(), iptc.begin(), iptc.end());
  return d;
}

// Splices single-frame files of our writer into one animation: the first
// file gives the screen and global table, each later frame keeps its table as
// a local one.
TBytes AssembleGif(const std::vector<TBytes>& frames) {
  // Needs at least one frame, and frames that each carry a global table.
  auto tableSize = [](const TBytes& f) { return size_t{3} << ((f[10] & 7) + 1); };
  TBytes out(frames[0].begin(), frames[0].begin() + 13 + tableSize(frames[0]));
  // The application block that asks for looping; its count of zero means without end.
  const TBytes loop = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                       'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  out.insert(out.end(), loop.begin(), loop.end());
  for (size_t i = 0; i < frames.size(); ++i) {
    const TBytes& f = frames[i];
    const size_t table = tableSize(f);
    const size_t body = 13 + table;  // graphic control, then the descriptor
    const size_t descriptor = body + 8;
    // The size is tested first so that the bytes looked at exist. The copying below relies on a
    // graphic control block of exactly 8 bytes before the descriptor.
    if (f.size() < descriptor + 11 || f[descriptor] != 0x2C || f.back() != 0x3B)
      throw std::runtime_error("unexpected GIF writer layout");
    // The copy ends with the descriptor's flag byte, which is why that byte can be changed through
    // out.back().
    out.insert(out.end(), f.begin() + body, f.begin() + descriptor + 10);
    if (i > 0) {
      // Announces a local table and its size; an interlace flag that is already set stays.
      out.back() = static_cast<uint8_t>(out.back() | 0x80 | (f[10] & 7));
      out.insert(out.end(), f.begin() + 13, f.begin() + 13 + table);
    }
    // The frame's own end byte is left out, as one closes the whole animation.
    out.insert(out.end(), f.begin() + descriptor + 10, f.end() - 1);
  }
  out.push_back(0x3B);
  return out;
}

// --- the families

std::vector<TSeed> BmpSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TPxPixelFormat f, int32_t w, int32_t h,
                 const TSetup& setup, bool alpha = false, int colours = 256) {
    auto image = MakeImage(f, w, h, colours);
    if (alpha) AddAlpha(*image);
    seeds.push_back(MakeSeed("bmp/" + name, ftBMP, ".bmp", Save(*image, ftBMP, setup)));
  };
  add("1bit", px1g, 21, 7, {});
  add(
      "4bit-rle", px8p, 19, 9, [](TIOParams& p) { p.BitsPerSample = 4, p.BmpCompressed = true; },
      false, 16);
  add(
      "4bit-core", px8p, 13, 6, [](TIOParams& p) { p.BitsPerSample = 4, p.BmpHeaderVersion = 2; },
      false, 16);
  add("8bit-rle", px8p, 23, 11, [](TIOParams& p) { p.BmpCompressed = true; });
  add("8bit-grey-64", px8g, 17, 5, [](TIOParams& p) { p.BmpHeaderVersion = 3; });
  add("24bit", px24RGB, 14, 9, {});
  add(
      "32bit-alpha", px24RGB, 9, 6, [](TIOParams& p) { p.BmpKeepAlpha = true; }, true);
  seeds.push_back(MakeSeed("bmp/16bit-bitfields", ftBMP, ".bmp", BmpBitFields16()));
  seeds.push_back(MakeSeed("bmp/v4-alpha", ftBMP, ".bmp", BmpV4Alpha()));
  // The resource form: the same data without the file header.
  auto image = MakeImage(px8p, 11, 7, 32);
  seeds.push_back(MakeSeed("bmp/resource-8bit", ftBMPRAW, ".bmp",
                           Save(*image, ftBMPRAW, [](TIOParams& p) { p.FromResource = true; })));
  // Set after the seed was made, because MakeSeed does not take it.
  seeds.back().FileForm = false;
  for (TSeed& s : seeds) AddRange(s, 0, s.FileType == ftBMPRAW ? 120 : 150);
  return seeds;
}

std::vector<TSeed> WbmpSeeds() {
  std::vector<TSeed> seeds;
  auto small = MakeImage(px1g, 19, 9);
  seeds.push_back(MakeSeed("wbmp/small", ftWBMP, ".wbmp", Save(*small, ftWBMP)));
  // Over 127 pixels wide: the width takes two bytes.
  auto wide = MakeImage(px1g, 150, 3);
  // The width is stored seven bits at a time: 150 = 1 * 128 + 22 becomes 0x81 0x16.
  seeds.push_back(MakeSeed("wbmp/wide", ftWBMP, ".wbmp", Save(*wide, ftWBMP)));
  for (TSeed& s : seeds) AddRange(s, 0, 8);
  return seeds;
}

std::vector<TSeed> PnmSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, const std::string& ext, TPxPixelFormat f,
                 const TSetup& setup) {
    auto image = MakeImage(f, 13, 7);
    // The comment is set before the caller's setup, which can therefore replace it. The setup is
    // captured by value.
    TSetup withComment = [setup](TIOParams& p) {
      p.PxmComments = {"made for the robustness sweep"};
      if (setup) setup(p);
    };
    seeds.push_back(MakeSeed("pnm/" + name, ftPXM, ext, Save(*image, ftPXM, withComment)));
  };
  add("p4", ".pbm", px1g, {});
  add("p5", ".pgm", px8g, {});
  add("p6", ".ppm", px24RGB, {});
  add("p6-16bit", ".ppm", pxRGB48, {});
  add("p6-16bit-from-24", ".ppm", px24RGB, [](TIOParams& p) { p.BitsPerSample = 16; });
  // The plain text seeds are written by hand and vary the layout: digits with and without blanks
  // between them, comments, and a header on a single line.
  seeds.push_back(MakeSeed("pnm/p1", ftPXM, ".pbm",
                           Text("P1\n# plain bits\n5 3\n1 0 1 0 1\n0 1 0 1 0\n11111\n")));
  seeds.push_back(MakeSeed("pnm/p2", ftPXM, ".pgm",
                           Text("P2 4 2 1000\n# mid comment\n0 250 500 1000\n999 1 2 3\n")));
  seeds.push_back(
      MakeSeed("pnm/p3", ftPXM, ".ppm", Text("P3\n3 1\n255\n255 0 0  0 255 0  0 0 255\n")));
  TBytes p5wide = Text("P5\n3 2\n65535\n");
  // Each sample is stored high byte first, so the second one is 0x2807 = 10247.
  for (int i = 0; i < 6; ++i) p5wide.push_back(static_cast<uint8_t>(i * 40)), p5wide.push_back(7);
  seeds.push_back(MakeSeed("pnm/p5-16bit", ftPXM, ".pgm", p5wide));
  for (TSeed& s : seeds) AddRange(s, 0, 40);
  return seeds;
}

std::vector<TSeed> PngSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TPxPixelFormat f, int32_t w, int32_t h,
                 const TSetup& setup, bool alpha = false, int colours = 256) {
    auto image = MakeImage(f, w, h, colours);
    if (alpha) AddAlpha(*image);
    TSeed s = MakeSeed("png/" + name, ftPNG, ".png", Save(*image, ftPNG, setup));
    // The walk needs the finished bytes, so it comes before the seed is moved into the list.
    PngFields(s);
    seeds.push_back(std::move(s));
  };
  add("bilevel", px1g, 21, 7, {});
  add("grey8-text", px8g, 16, 9, [](TIOParams& p) {
    p.PngTextKeys = {"Title", "Comment"};
    p.PngTextValues = {"robustness", "grey with text \xC3\xA9"};
  });
  add("grey16", px16g, 9, 8, {});
  add("palette4", px8p, 13, 6, {}, false, 4);
  add("palette-alpha", px8p, 10, 10, {}, true, 40);
  add("rgb-interlaced", px24RGB, 19, 13, [](TIOParams& p) { p.PngInterlaced = true; });
  add(
      "rgba-paeth", px24RGB, 12, 7, [](TIOParams& p) { p.PngFilter = 2, p.PngCompression = 9; },
      true);
  add("rgb48-interlaced", pxRGB48, 11, 9, [](TIOParams& p) { p.PngInterlaced = true; });
  return seeds;
}

std::vector<TSeed> GifSeeds() {
  std::vector<TSeed> seeds;
  // Gives bare bytes instead of a seed, since the animation has to be joined from several of them
  // first.
  auto frame = [](TPxPixelFormat f, int32_t w, int32_t h, const TSetup& setup, int colours = 256,
                  bool alpha = false) {
    auto image = MakeImage(f, w, h, colours);
    if (alpha) AddAlpha(*image);
    return Save(*image, ftGIF, setup);
  };
  auto add = [&](const std::string& name, TBytes data, int32_t pages = 1) {
    TSeed s = MakeSeed("gif/" + name, ftGIF, ".gif", std::move(data));
    s.PageCount = pages;
    GifFields(s);
    seeds.push_back(std::move(s));
  };
  add("bilevel", frame(px1g, 17, 9, {}));
  add("palette16-comment", frame(
                               px8p, 21, 11,
                               [](TIOParams& p) {
                                 p.BitsPerSample = 4;
                                 p.GifComments = {"robustness sweep"};
                               },
                               16));
  add("rgb-interlaced", frame(px24RGB, 15, 19, [](TIOParams& p) { p.GifInterlaced = true; }));
  add("transparent", frame(px24RGB, 12, 8, {}, 256, true));
  // The first frame sets the 20 x 14 screen, and the others must lie within it: 5 + 9 = 14 by 3 +
  // 6 = 9, and 8 + 11 = 19 by 6 + 7 = 13.
  std::vector<TBytes> frames;
  frames.push_back(frame(
      px8p, 20, 14, [](TIOParams& p) { p.GifDelay = 10; }, 64));
  frames.push_back(frame(
      px8p, 9, 6,
      [](TIOParams& p) { p.GifLeft = 5, p.GifTop = 3, p.GifDisposal = 3, p.GifTransparent = true; },
      8));
  frames.push_back(frame(
      px24RGB, 11, 7,
      [](TIOParams& p) { p.GifLeft = 8, p.GifTop = 6, p.GifDisposal = 1, p.GifInterlaced = true; },
      256, true));
  add("animation", AssembleGif(frames), 3);
  return seeds;
}

std::vector<TSeed> TiffSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TPxPixelFormat f, int32_t w, int32_t h,
                 const TSetup& setup, bool alpha = false, int colours = 256) {
    auto image = MakeImage(f, w, h, colours);
    if (alpha) AddAlpha(*image);
    TSeed s = MakeSeed("tiff/" + name, ftTIFF, ".tif", Save(*image, ftTIFF, setup));
    TiffFields(s);
    seeds.push_back(std::move(s));
  };
  add("bilevel-g4", px1g, 37, 13, [](TIOParams& p) { p.TiffCompression = 4; });
  add("bilevel-g3-fill2", px1g, 29, 9,
      [](TIOParams& p) { p.TiffCompression = 3, p.TiffFillOrder = 2; });
  // Twelve rows in strips of five give strips of 5, 5 and 2 rows, so the last one is short.
  add("grey-packbits-strips", px8g, 18, 12,
      [](TIOParams& p) { p.TiffCompression = 32773, p.TiffRowsPerStrip = 5; });
  add(
      "palette-lzw", px8p, 16, 9, [](TIOParams& p) { p.TiffCompression = 5; }, false, 16);
  add("rgb-lzw-predictor", px24RGB, 17, 11,
      [](TIOParams& p) { p.TiffCompression = 5, p.TiffPredictor = 2; });
  add(
      "rgba-deflate", px24RGB, 13, 7, [](TIOParams& p) { p.TiffCompression = 8; }, true);
  add("rgb-jpeg", px24RGB, 24, 16, [](TIOParams& p) { p.TiffCompression = 7; });
  // The setup runs after the depth was described, so four samples replace the three set for a
  // 24-bit image.
  add("cmyk", px24RGB, 7, 5, [](TIOParams& p) { p.TiffPhotometric = 5, p.SamplesPerPixel = 4; });
  add("grey16-exif", px16g, 9, 6, [](TIOParams& p) {
    p.HasExif = true;
    // The count of 20 includes the closing zero of the text.
    p.ExifEntries.push_back({1, 0x9003, 2, 20, Text(std::string("2026:01:02 03:04:05\0", 20))});
    p.TiffImageDescription = "described";
    p.TiffPageName = "first";
  });

  // Three pages: one written, two inserted.
  auto first = MakeImage(px24RGB, 15, 10);
  TPxMemoryStream stream(Save(*first, ftTIFF, [](TIOParams& p) { p.TiffCompression = 5; }));
  for (int page = 1; page <= 2; ++page) {
    auto image = page == 1 ? MakeImage(px8g, 9, 7) : MakeImage(px1g, 30, 4);
    TIOParams params;
    // These pages do not go through Save, so their depth has to be described here.
    DescribeDepth(*image, params);
    params.TiffCompression = page == 1 ? 32773 : 4;
    params.SetImageIndex(page);
    bool aborting = false;
    TProgressRec progress(aborting);
    // Each insertion starts from the beginning of the stream and must return the new number of
    // pages, 2 and then 3.
    stream.Seek(0);
    if (tiff::WriteTiffStream(stream, true, *image, progress, params) != page + 1 || aborting)
      throw std::runtime_error("cannot insert a TIFF page");
  }
  TSeed pages = MakeSeed("tiff/three-pages", ftTIFF, ".tif", stream.Data());
  pages.PageCount = 3;
  TiffFields(pages);
  seeds.push_back(std::move(pages));

  auto headed = MakeImage(px8g, 10, 6);
  TSeed s = MakeSeed("tiff/stream-header", ftTIFF, ".tif",
                     Save(
                         *headed, ftTIFF, [](TIOParams& p) { p.TiffCompression = 1; }, true));
  s.StreamHeader = true;
  s.FileForm = false;
  // Stream header and TIFF header. TiffFields is not used, as it expects the TIFF header at byte
  // 0.
  AddRange(s, 0, 12 + 8);
  seeds.push_back(std::move(s));
  return seeds;
}

std::vector<TSeed> JpegSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TPxPixelFormat f, int32_t w, int32_t h,
                 const TSetup& setup, bool streamHeader = false) {
    auto image = MakeImage(f, w, h);
    TSeed s = MakeSeed("jpeg/" + name, ftJPEG, ".jpg", Save(*image, ftJPEG, setup, streamHeader));
    s.StreamHeader = streamHeader;
    // With a stream header the JPEG data begins 12 bytes in; those bytes are marked separately.
    JpegFields(s, streamHeader ? 12 : 0);
    if (streamHeader) AddRange(s, 0, 12);
    seeds.push_back(std::move(s));
  };
  add("baseline-420", px24RGB, 33, 17, {});
  add("progressive-444-markers", px24RGB, 20, 12, [](TIOParams& p) {
    p.JpegProgressive = true;
    p.JpegChromaSubsampling = 2;
    p.JpegMarkers.push_back({0xE1, ExifSegment()});
    p.JpegMarkers.push_back({0xED, IptcSegment()});
    p.JpegMarkers.push_back({0xFE, Text("a comment")});
  });
  add("grey-optimised", px8g, 17, 9,
      [](TIOParams& p) { p.JpegColorSpace = 1, p.JpegOptimalHuffman = true, p.JpegQuality = 30; });
  add("cmyk-profile", px24RGB, 11, 10, [](TIOParams& p) {
    p.JpegColorSpace = 3;
    // Filler instead of a real profile; it gives the file an embedded block of 300 bytes.
    p.InputProfile.assign(300, 0x21);
  });
  add("ycck-422", px24RGB, 18, 8,
      [](TIOParams& p) { p.JpegColorSpace = 4, p.JpegChromaSubsampling = 0; });
  add("stream-header", px24RGB, 8, 8, {}, true);
  return seeds;
}

struct TRegisteredFamily {
  int32_t FileType = 0;
  TSeedBuilder Build = nullptr;
};

// Created on first use, so families can be registered while other static objects are still being
// set up, in whatever order.
std::map<std::string, TRegisteredFamily>& RegisteredFamilies() {
  static std::map<std::string, TRegisteredFamily> families;
  return families;
}

const std::vector<std::pair<std::string, int32_t>>& BuiltinFamilies() {
  static const std::vector<std::pair<std::string, int32_t>> families = {
      {"bmp", ftBMP}, {"wbmp", ftWBMP}, {"pnm", ftPXM},  {"png", ftPNG},
      {"gif", ftGIF}, {"tiff", ftTIFF}, {"jpeg", ftJPEG}};
  return families;
}

}  // namespace

// The remaining members keep their defaults; builders change the page count or stream form
// afterwards.
TSeed MakeSeed(std::string name, int32_t type, std::string ext, std::vector<uint8_t> data) {
  TSeed s;
  s.Name = std::move(name);
  s.FileType = type;
  s.Extension = std::move(ext);
  s.Data = std::move(data);
  return s;
}

// The end is exclusive and cut to the data, and an empty range is dropped, so each stored range
// has a byte to pick. For a 60-byte seed 0 to 150 becomes 0 to 60. The data must be in place
// before this is called.
void AddRange(TSeed& s, size_t begin, size_t end) {
  end = std::min(end, s.Data.size());
  if (begin < end) s.Fields.push_back({begin, end});
}

// A second registration under the same name replaces the first. The constant result lets the call
// initialise a static variable.
bool RegisterSeedFamily(const std::string& name, int32_t fileType, TSeedBuilder build) {
  RegisteredFamilies()[name] = {fileType, build};
  return true;
}

std::vector<std::string> SeedFamilies() {
  std::vector<std::string> names;
  for (const auto& [name, type] : BuiltinFamilies()) names.push_back(name);
  for (const auto& [name, family] : RegisteredFamilies()) names.push_back(name);
  return names;
}

// An unknown family gives 0.
int32_t SeedFamilyFileType(const std::string& family) {
  for (const auto& [name, type] : BuiltinFamilies())
    if (name == family) return type;
  const auto it = RegisteredFamilies().find(family);
  return it == RegisteredFamilies().end() ? 0 : it->second.FileType;
}

// An unknown name gives an empty list. The formats are registered first because the builders save
// through the drivers.
std::vector<TSeed> BuildSeeds(const std::string& family) {
  formats::RegisterBuiltinFormats();
  std::vector<TSeed> seeds;
  if (family == "bmp") seeds = BmpSeeds();
  if (family == "wbmp") seeds = WbmpSeeds();
  if (family == "pnm") seeds = PnmSeeds();
  if (family == "png") seeds = PngSeeds();
  if (family == "gif") seeds = GifSeeds();
  if (family == "tiff") seeds = TiffSeeds();
  if (family == "jpeg") seeds = JpegSeeds();
  if (const auto it = RegisteredFamilies().find(family); it != RegisteredFamilies().end())
    seeds = it->second.Build();
  // A seed without marked fields gets its first 64 bytes, so that mutations aimed at fields still
  // favour the front of the file.
  for (TSeed& s : seeds)
    if (s.Fields.empty()) AddRange(s, 0, 64);
  return seeds;
}

}  // namespace ardenvale::robustness
