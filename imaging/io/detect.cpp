/*
 * Decides which image format a stream or file holds by testing its bytes and, for files, weighing
 * the answer against the extension. A stream goes through a fixed table of built-in tests, then
 * formats added at run time, then the camera raw page counter, then the platform codec types, and
 * the first answer ends the search. Each stage starts again from the position the stream had on
 * entry, and the stream is put back there at the end. The helpers share bounds-checked reads, and
 * the TIFF and HD Photo tests share one directory parser.
 */
#include "imaging/io/detect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/format_module.h"
#include "imaging/io/registry.h"

namespace ardenvale::detect {

// Copies Count bytes at Offset; false when they are not all inside the data.
bool ReadAt(TByteReader& r, int64_t offset, void* out, int64_t count) {
  // The comparison with Size comes before the subtraction, so the difference cannot be negative,
  // and offset + count, which could overflow, is never formed. With 10 bytes of data, offset 8 and
  // count 3 fail because 3 > 2.
  if (offset < 0 || count < 0 || offset > r.Size() || count > r.Size() - offset) return false;
  r.Seek(offset);
  return r.Bytes(out, count);
}

bool TextAt(TByteReader& r, int64_t offset, const char* text) {
  const auto n = static_cast<int64_t>(std::strlen(text));
  char buf[16] = {};
  // Text longer than the buffer is refused, not compared in part.
  if (n > static_cast<int64_t>(sizeof buf) || !ReadAt(r, offset, buf, n)) return false;
  return std::memcmp(buf, text, static_cast<size_t>(n)) == 0;
}

bool U16At(TByteReader& r, int64_t offset, bool bigEndian, uint16_t& v) {
  uint8_t b[2];
  if (!ReadAt(r, offset, b, 2)) return false;
  // The bytes 01 02 give 258 in big-endian order and 513 in little-endian order. A failed read has
  // already returned and left v as it was.
  v = bigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1])
                : static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

uint32_t U32Of(const uint8_t* b, bool bigEndian) {
  // Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
  // reach the sign bit.
  if (bigEndian)
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint16_t U16Of(const uint8_t* b, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1])
                   : static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint64_t U64Of(const uint8_t* b, bool bigEndian) {
  const uint64_t first = U32Of(b, bigEndian);
  const uint64_t second = U32Of(b + 4, bigEndian);
  // The order of the two halves follows the byte order too. The bytes 08 00 00 00 00 00 00 00 read
  // little-endian give first = 8 and second = 0, so 8; read big-endian, the same 8 lands in the
  // topmost byte.
  return bigEndian ? (first << 32) | second : first | (second << 32);
}

bool U32At(TByteReader& r, int64_t offset, bool bigEndian, uint32_t& v) {
  uint8_t b[4];
  if (!ReadAt(r, offset, b, 4)) return false;
  v = U32Of(b, bigEndian);
  return true;
}

namespace {

// --- TIFF-like directories

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  // The value field as it stands in the file, since its meaning depends on the type and byte
  // order. A classic directory fills only the first four bytes and the rest stay zero.
  uint8_t value[8] = {};
};

// A parsed directory. The byte order is kept once for all entries, because their value bytes are
// decoded only when Value is called.
struct FirstIfd {
  bool bigEndian = false;
  std::vector<IfdEntry> entries;

  const IfdEntry* Find(uint16_t tag) const {
    // The first entry wins when a tag occurs twice. The result points into the vector, so it is
    // good only while entries is left unchanged.
    for (const IfdEntry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // First element of an integer entry whose value sits in the entry itself.
  uint64_t Value(const IfdEntry& e) const {
    // The cases group the type codes by width: one, two, four and eight bytes. Signed types come
    // back as their unsigned bit pattern. The count is not looked at, so a caller must know that
    // the elements fit in the entry; otherwise the field holds a file offset.
    switch (e.type) {
      case 1:
      case 6:
      case 7:
        return e.value[0];
      case 3:
      case 8:
        return U16Of(e.value, bigEndian);
      case 4:
      case 9:
      case 13:
        return U32Of(e.value, bigEndian);
      case 16:
      case 17:
      case 18:
        return U64Of(e.value, bigEndian);
      default:
        // Types that are not integers, such as text or fractions, give 0, which a caller cannot
        // tell from a stored zero.
        return 0;
    }
  }
};

enum class HeaderRule { Tiff, HdPhoto };

// Reads the header and the whole first directory. TIFF wants version 42
// (classic) or 43 (BigTIFF) in either byte order; HD Photo is "II" with its
// own version word and a classic directory.
bool ReadFirstIfd(TByteReader& r, HeaderRule rule, FirstIfd& ifd) {
  uint8_t h[16];
  // Eight bytes are enough for a classic header; the 16-byte BigTIFF header is read again once the
  // version is known.
  if (!ReadAt(r, 0, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I')
    ifd.bigEndian = false;
  else if (h[0] == 'M' && h[1] == 'M' && rule == HeaderRule::Tiff)
    ifd.bigEndian = true;
  else
    return false;
  const bool be = ifd.bigEndian;
  const uint16_t version = U16Of(h + 2, be);
  bool big = false;
  uint64_t offset = 0;
  // For HD Photo the version word is not compared, so the tags that IsHdPhoto looks for settle the
  // matter.
  if (rule == HeaderRule::HdPhoto || version == 42) {
    offset = U32Of(h + 4, be);
  } else if (version == 43) {
    // BigTIFF states its offset size, which must be 8, then a zero word, and only then the 64-bit
    // directory offset.
    if (!ReadAt(r, 0, h, 16) || U16Of(h + 4, be) != 8 || U16Of(h + 6, be) != 0) return false;
    offset = U64Of(h + 8, be);
    big = true;
  } else {
    return false;
  }
  const auto size = static_cast<uint64_t>(r.Size());
  // The directory may not overlap the header and must begin inside the data. Being below size also
  // makes the later casts of offset to a signed type lossless.
  if (offset < (big ? 16u : 8u) || offset >= size) return false;

  const int64_t countSize = big ? 8 : 2;
  const int64_t entrySize = big ? 20 : 12;
  const int64_t fieldSize = big ? 8 : 4;
  uint8_t c[8];
  if (!ReadAt(r, static_cast<int64_t>(offset), c, countSize)) return false;
  const uint64_t count = big ? U64Of(c, be) : U16Of(c, be);
  // The count field was just read in full, so the subtraction cannot wrap. In a classic file of
  // 100 bytes with the directory at 8, (100 - 8 - 2) / 12 leaves room for 7 entries; a count of 8
  // is refused before memory is set aside for it.
  const uint64_t room =
      (size - offset - static_cast<uint64_t>(countSize)) / static_cast<uint64_t>(entrySize);
  if (count == 0 || count > room) return false;

  ifd.entries.resize(static_cast<size_t>(count));
  int64_t pos = static_cast<int64_t>(offset) + countSize;
  for (IfdEntry& e : ifd.entries) {
    uint8_t raw[20];
    if (!ReadAt(r, pos, raw, entrySize)) return false;
    e.tag = U16Of(raw, be);
    e.type = U16Of(raw + 2, be);
    e.count = big ? U64Of(raw + 4, be) : U32Of(raw + 4, be);
    // A classic entry is 2 + 2 + 4 bytes and then a 4-byte value; a BigTIFF entry has an 8-byte
    // count, which moves its 8-byte value to offset 12.
    std::memcpy(e.value, raw + (big ? 12 : 8), static_cast<size_t>(fieldSize));
    pos += entrySize;
  }
  return true;
}

}  // namespace

bool HasStreamSignature(TByteReader& r, const char* signature, int maxLength) {
  char buf[8] = {};
  const int64_t n = std::min<int64_t>(maxLength, r.Size());
  if (n <= 0 || !ReadAt(r, 0, buf, n)) return false;
  // The text ends at the first zero byte, so with a limit of 5 a four-letter signature matches
  // only if a zero byte or the end of the data follows it. The limit must not exceed the 8-byte
  // buffer.
  const std::string text(buf, strnlen(buf, static_cast<size_t>(n)));
  return text == signature;
}

TiffKind ProbeTiff(TByteReader& r) {
  FirstIfd ifd;
  if (r.Size() <= 20 || !ReadFirstIfd(r, HeaderRule::Tiff, ifd)) return TiffKind::None;
  const IfdEntry* width = ifd.Find(256);
  const IfdEntry* height = ifd.Find(257);
  if (!width || !height) return TiffKind::None;

  // Any one of the three checks from here on marks the file as a raw variant, which keeps it from
  // being reported as Plain.
  if (const IfdEntry* dng = ifd.Find(50706); dng && dng->type == 1 && dng->count == 4)
    return TiffKind::CameraRawVariant;
  if (const IfdEntry* photometric = ifd.Find(262);
      photometric && photometric->type == 3 && photometric->count == 1) {
    const uint64_t p = ifd.Value(*photometric);
    if (p == 32803 || p == 34892) return TiffKind::CameraRawVariant;
  }
  // Both tags must be present and the first image must be under 200 in both directions: 160 by 120
  // qualifies, 200 by 120 does not.
  if (ifd.Find(330) && ifd.Find(37398) && ifd.Value(*width) < 200 && ifd.Value(*height) < 200)
    return TiffKind::CameraRawVariant;
  return TiffKind::Plain;
}

bool IsHdPhoto(TByteReader& r) {
  FirstIfd ifd;
  if (!ReadFirstIfd(r, HeaderRule::HdPhoto, ifd)) return false;
  // Presence of all four tags is enough; their types and values are not checked.
  return ifd.Find(48256) && ifd.Find(48257) && ifd.Find(48129) && ifd.Find(48321);
}

bool IsCameraRawHeader(TByteReader& r) {
  uint8_t h[16];
  if (r.Size() <= 16 || !ReadAt(r, 0, h, 16)) return false;
  const bool tiffOrder = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
  // The compared text must end inside the 16 bytes read, because nothing checks this here. The
  // furthest one below covers bytes 11 to 13.
  const auto at = [&h](int offset, const char* text) {
    return std::memcmp(h + offset, text, std::strlen(text)) == 0;
  };
  if (tiffOrder && (at(2, "RO") || at(2, "OR") || at(2, "RS"))) return true;
  if (at(0, "FUJIFILM")) return true;
  if (at(1, "MRM")) return true;
  if (tiffOrder && at(8, "CR")) return true;
  // Byte 6 and bytes 11 to 13 are compared; the bytes between them may hold anything.
  return tiffOrder && h[6] == 'H' && at(11, "CDR");
}

int64_t FindJpegStart(TByteReader& r) {
  constexpr int64_t kPositions = 150;
  for (int64_t p = 0; p < kPositions; ++p) {
    uint8_t b[3];
    // Three bytes are needed at each position, so short data ends the search early: with 10 bytes,
    // position 7 is the last one tested.
    if (!ReadAt(r, p, b, 3)) return -1;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return p;
  }
  return -1;
}

}  // namespace ardenvale::detect

namespace ardenvale {

namespace {

using namespace detect;

// How one step of content detection tests the data.
enum class TStepKind {
  Content,             // the type's own probe
  StreamHeader,        // the driver's stream header of the type
  LegacyStreamHeader,  // an older writer's stream header of the type
  RawTiff,             // a TIFF that the camera-raw header test calls raw
};

struct TDetectStep {
  int32_t type;
  TStepKind kind;
};

// The order of the content tests; the first that matches decides. Many tests
// are weak (a Targa header is a handful of plausible bytes), so the order is
// part of the result.
constexpr TDetectStep kDetectionOrder[] = {
    {ftJPEG, TStepKind::StreamHeader}, {ftGIF, TStepKind::Content},
    {ftPCX, TStepKind::StreamHeader},  {ftPCX, TStepKind::LegacyStreamHeader},
    {ftBMP, TStepKind::Content},       {ftPCX, TStepKind::Content},
    {ftTIFF, TStepKind::StreamHeader}, {ftHDP, TStepKind::Content},
    {ftRAW, TStepKind::RawTiff},       {ftTIFF, TStepKind::Content},
    {ftPNG, TStepKind::Content},       {ftDICOM, TStepKind::Content},
    {ftICO, TStepKind::Content},       {ftCUR, TStepKind::Content},
    {ftTGA, TStepKind::Content},       {ftPXM, TStepKind::Content},
    {ftJP2, TStepKind::Content},       {ftJ2K, TStepKind::Content},
    {ftAVI, TStepKind::Content},       {ftDCX, TStepKind::Content},
    {ftWMF, TStepKind::Content},       {ftEMF, TStepKind::Content},
    {ftPSD, TStepKind::Content},       {ftVEC, TStepKind::Content},
    {ftLYR, TStepKind::Content},       {ftALL, TStepKind::Content},
    {ftJPEG, TStepKind::Content},      {ftRAW, TStepKind::Content},
};

bool StepMatches(const TDetectStep& step, TByteReader& r) {
  const TFormatModule* m = FindFormat(step.type);
  // A type listed in the table but without a block is passed over.
  if (!m) return false;
  // The previous step may have left the reader anywhere.
  r.Seek(0);
  switch (step.kind) {
    case TStepKind::Content:
      return m->Probe && m->Probe(r);
    case TStepKind::StreamHeader:
      // The size must exceed the 12 header bytes, so a header with nothing after it does not
      // count.
      return m->StreamSignature && r.Size() > kStreamHeaderSize &&
             HasStreamSignature(r, m->StreamSignature, 5);
    case TStepKind::LegacyStreamHeader:
      return m->LegacyStreamSignature && r.Size() > 4 &&
             HasStreamSignature(r, m->LegacyStreamSignature, 4);
    case TStepKind::RawTiff:
      // This step stands before the TIFF content test in the table; after it, a plain TIFF with a
      // maker's header would already have been taken as TIFF.
      return ProbeTiff(r) == TiffKind::Plain && IsCameraRawHeader(r);
  }
  return false;
}

int32_t DetectBuiltin(TByteReader& r) {
  for (const TDetectStep& step : kDetectionOrder)
    if (StepMatches(step, r)) return step.type;
  return ftUnknown;
}

// Formats added at run time, in registration order, each asked at the start.
int32_t AskAddedFormats(TPxStream& stream, int64_t start) {
  for (int i = 0;; ++i) {
    // The loop has no other bound: the first index without a format ends it.
    const TPxFileFormatInfo* info = FileFormatByIndex(i);
    if (!info) return ftUnknown;
    if (info->InternalFormat || !info->TryFunction) continue;
    stream.Seek(start);
    const bool match = info->TryFunction(stream, info->FileType);
    // Rewound before the answer is looked at, so both outcomes leave the stream at the start.
    stream.Seek(start);
    if (match) return info->FileType;
  }
}

// A camera raw module, when one is linked in, recognises the variants that
// the TIFF test passes on.
int32_t AskRawModule(TPxStream& stream, int64_t start) {
  const TFormatModule* m = FindFormat(ftRAW);
  if (!m || !m->CountPages) return ftUnknown;
  stream.Seek(start);
  const int32_t pages = m->CountPages(stream);
  stream.Seek(start);
  // The page counter doubles as a content test, since it returns 0 for data that is not of its
  // type.
  return pages > 0 ? ftRAW : ftUnknown;
}

// The types that the platform's imaging codecs serve elsewhere, asked last
// and in this order. The other-platform-formats setting "-" switches them
// off.
constexpr int32_t kPlatformCodecOrder[] = {ftDDS, ftHEIF, ftWEBP, ftAVIF};

int32_t AskPlatformCodecs(TPxStream& stream, int64_t start) {
  if (OtherPlatformFormats() == "-") return ftUnknown;
  for (int32_t type : kPlatformCodecOrder) {
    const TFormatModule* m = FindFormat(type);
    if (!m || !m->Probe) continue;
    stream.Seek(start);
    TByteReader reader(stream);
    if (m->Probe(reader)) return type;
  }
  return ftUnknown;
}

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  // tolower is undefined for negative values, which a plain char can hold, hence the cast. The
  // result keeps its dot and is empty for a name without an extension.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Mode 1 accepts only content that agrees with the extension, mode 2 falls back on the extension
// when the content is unknown, and other modes return the content. PNG data under an extension
// registered for JPEG gives ftUnknown in mode 1 and ftPNG in modes 0 and 2. The e argument is null
// for an unregistered extension.
int32_t ReconcileWithExtension(int32_t content, const TPxFileFormatInfo* e,
                               const std::string& fileName, int verifyMode) {
  if (e && e->FileType == ftRAW) {
    // Raw files can pass the TIFF test, so the name decides. This comes before the switch because
    // mode 1 would otherwise see a mismatch.
    if (content == ftTIFF) return ftRAW;
    if (content == ftOtherWIC && verifyMode != 0) return ftRAW;
  }
  // For a format added at run time the extension wins in every mode, even over unknown or
  // different content.
  if (e && !e->InternalFormat) return e->FileType;
  switch (verifyMode) {
    case 1:
      if (content == ftUnknown) return ftUnknown;
      // Video has no registry entry, so e is null for it and the name has to be compared directly.
      if (!e) return content == ftAVI && LowerExtension(fileName) == ".avi" ? ftAVI : ftUnknown;
      // Icons and cursors share one layout; the name decides which it is.
      if ((content == ftICO || content == ftCUR) && (e->FileType == ftICO || e->FileType == ftCUR))
        return e->FileType;
      return content == e->FileType ? content : ftUnknown;
    case 2:
      if (content == ftUnknown && e) return e->FileType;
      return content;
    default:
      return content;
  }
}

}  // namespace

int32_t FindStreamFormat(TPxStream& stream) {
  const int64_t start = stream.Position();
  int32_t result = ftUnknown;
  try {
    {
      // The reader lives only for the built-in tests; the later stages work on the stream itself.
      TByteReader reader(stream);
      result = DetectBuiltin(reader);
    }
    if (result == ftUnknown) result = AskAddedFormats(stream, start);
    if (result == ftUnknown) result = AskRawModule(stream, start);
    if (result == ftUnknown) result = AskPlatformCodecs(stream, start);
  } catch (...) {
    // An exception ends the whole search, so the stages after the one that threw are not asked.
    result = ftUnknown;
  }
  stream.Seek(start);
  return result;
}

int32_t FindFileFormat(const std::string& fileName, int verifyMode) {
  std::error_code ec;
  // Folders and missing files stop here, before the extension is considered, so mode 2 does not
  // give them a type. The error_code form reports a failed lookup without throwing.
  if (fileName.empty() || !std::filesystem::is_regular_file(fileName, ec)) return ftUnknown;
  int32_t content = ftUnknown;
  try {
    TPxFileStream stream(fileName, TPxFileStream::Mode::Read);
    content = FindStreamFormat(stream);
  } catch (...) {
    return ftUnknown;
  }
  const TPxFileFormatInfo* e =
      FindByExtension(std::filesystem::path(fileName).extension().string());
  return ReconcileWithExtension(content, e, fileName, verifyMode);
}

bool CanReadFile(const std::string& fileName, bool videoResult) {
  const std::string ext = std::filesystem::path(fileName).extension().string();
  // Only the name is judged; the file is not opened and need not exist. For video names the caller
  // supplies the answer.
  if (ExtensionMatches(ext, "*.AVI;*.MPE;*.MPG;*.MPEG;*.WMV")) return videoResult;
  const TPxFileFormatInfo* info = FindByExtension(ext);
  return info && info->ReadFunction;
}

int32_t ImageCountInFile(const std::string& fileName) {
  const int32_t type = FindFileFormat(fileName, 2);
  const TFormatModule* m = FindFormat(type);
  // Without a page counter the file counts as one image, while an exception on opening or counting
  // gives 0.
  if (!m || !m->CountPages) return 1;
  try {
    TPxFileStream stream(fileName, TPxFileStream::Mode::Read);
    return m->CountPages(stream);
  } catch (...) {
    return 0;
  }
}

}  // namespace ardenvale
