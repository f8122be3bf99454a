// Persistence of TIOParams in this library's own layout:
//   "AVIOPRMS", version (u32 LE), field count (u32 LE), then per field
//   name length (u8), name, type code (u8), payload length (u32 LE), payload.
// Fields are found by name, so a record written by an older or newer build
// loads what both know; a field whose type code differs is skipped.

#include <bit>
#include <cstring>
#include <functional>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/stream.h"

namespace ardenvale {

namespace {

constexpr char kMagic[8] = {'A', 'V', 'I', 'O', 'P', 'R', 'M', 'S'};
// Loading demands exactly this number, so raising it refuses every record saved before. Adding a
// field does not call for that, since fields are matched by name.
constexpr uint32_t kVersion = 1;
constexpr const char* kInvalidStream =
    "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
    "parameters from image files.";

[[noreturn]] void Invalid() {
  throw EPxException(kInvalidStream);
}

// --- type codes and encoders, one overload per field type

enum : uint8_t {
  // The codes are stored in the stream and take their values from their position: kInt32 is 1,
  // kBool is 2, and so on up to kDicomTags at 16. Add new ones at the end; inserting one shifts
  // those after it, and saved fields of those types would no longer match and be skipped.
  kInt32 = 1,
  kBool,
  kDouble,
  kString,
  kBytes,
  kStrings,
  kColour,
  kColours,
  kInt32List,
  kMarkers,
  kIptc,
  kExif,
  kDictionary,
  kInt64,
  kImage,
  kDicomTags,
};

void Put(TByteWriter& w, const std::string& s) {
  w.U32LE(static_cast<uint32_t>(s.size()));
  w.Text(s);
}
void Put(TByteWriter& w, const std::vector<uint8_t>& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  w.Bytes(v);
}

// Count of the next list, checked against what the payload can still hold
// (each element takes at least MinBytes).
uint32_t Count(TByteReader& r, int64_t minBytes) {
  const uint32_t n = r.U32LE();
  // The count is widened to 64 bits so the product cannot overflow. Throwing here, before the
  // caller resizes, keeps a damaged count from asking for a huge allocation: 1000 elements at
  // minBytes 13 need 13000 bytes, so a payload with 200 left is refused.
  if (r.Failed() || static_cast<int64_t>(n) * minBytes > r.Remaining()) Invalid();
  return n;
}
std::string GetString(TByteReader& r) {
  const auto bytes = r.Vector(Count(r, 1));
  return std::string(bytes.begin(), bytes.end());
}
std::vector<uint8_t> GetBytes(TByteReader& r) {
  return r.Vector(Count(r, 1));
}

// Code uses only the argument's type; the value is not read. A new field type needs its own Code,
// Encode and Decode, and Decode must consume exactly what Encode wrote, because DecodePayload
// refuses leftovers.
uint8_t Code(const int32_t&) {
  return kInt32;
}
void Encode(TByteWriter& w, const int32_t& v) {
  w.I32LE(v);
}
void Decode(TByteReader& r, int32_t& v) {
  v = r.I32LE();
}

uint8_t Code(const int64_t&) {
  return kInt64;
}
void Encode(TByteWriter& w, const int64_t& v) {
  // The cast keeps the bit pattern, so negative values come back unchanged through the reverse
  // cast in Decode.
  w.U64LE(static_cast<uint64_t>(v));
}
void Decode(TByteReader& r, int64_t& v) {
  v = static_cast<int64_t>(r.U64LE());
}

uint8_t Code(const bool&) {
  return kBool;
}
void Encode(TByteWriter& w, const bool& v) {
  w.U8(v ? 1 : 0);
}
void Decode(TByteReader& r, bool& v) {
  v = r.U8() != 0;
}

uint8_t Code(const double&) {
  return kDouble;
}
void Encode(TByteWriter& w, const double& v) {
  // The raw 64 bits are stored, so a value returns bit for bit, with no rounding.
  w.U64LE(std::bit_cast<uint64_t>(v));
}
void Decode(TByteReader& r, double& v) {
  v = std::bit_cast<double>(r.U64LE());
}

uint8_t Code(const std::string&) {
  return kString;
}
void Encode(TByteWriter& w, const std::string& v) {
  Put(w, v);
}
void Decode(TByteReader& r, std::string& v) {
  v = GetString(r);
}

uint8_t Code(const std::vector<uint8_t>&) {
  return kBytes;
}
void Encode(TByteWriter& w, const std::vector<uint8_t>& v) {
  Put(w, v);
}
void Decode(TByteReader& r, std::vector<uint8_t>& v) {
  v = GetBytes(r);
}

uint8_t Code(const std::vector<std::string>&) {
  return kStrings;
}
void Encode(TByteWriter& w, const std::vector<std::string>& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  for (const auto& s : v) Put(w, s);
}
void Decode(TByteReader& r, std::vector<std::string>& v) {
  // Even an empty string takes 4 bytes, its length.
  v.resize(Count(r, 4));
  for (auto& s : v) s = GetString(r);
}

uint8_t Code(const TRGB&) {
  return kColour;
}
void Encode(TByteWriter& w, const TRGB& v) {
  // Copies three bytes as they lie in memory, so the member order of TRGB is part of the stored
  // format.
  w.Bytes(&v, 3);
}
void Decode(TByteReader& r, TRGB& v) {
  r.Bytes(&v, 3);
}

uint8_t Code(const std::vector<TRGB>&) {
  return kColours;
}
void Encode(TByteWriter& w, const std::vector<TRGB>& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  // Writing the vector as one run holds only while TRGB is exactly three bytes with no padding.
  w.Bytes(v.data(), static_cast<int64_t>(v.size()) * 3);
}
void Decode(TByteReader& r, std::vector<TRGB>& v) {
  v.resize(Count(r, 3));
  r.Bytes(v.data(), static_cast<int64_t>(v.size()) * 3);
}

// Fixed-size integer tables (arrays and two-dimensional C arrays) travel as
// a flat list; a stored list of another length is refused.
void EncodeInts(TByteWriter& w, const int32_t* p, size_t n) {
  w.U32LE(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.I32LE(p[i]);
}
void DecodeInts(TByteReader& r, int32_t* p, size_t n) {
  // A wrong length throws and ends the whole load, unlike a differing type code, which only skips
  // the field. Changing the size of an array field therefore makes records saved with the old size
  // fail to load.
  if (Count(r, 4) != n) Invalid();
  for (size_t i = 0; i < n; ++i) p[i] = r.I32LE();
}
template <size_t N>
uint8_t Code(const std::array<int32_t, N>&) {
  return kInt32List;
}
template <size_t N>
void Encode(TByteWriter& w, const std::array<int32_t, N>& v) {
  EncodeInts(w, v.data(), N);
}
template <size_t N>
void Decode(TByteReader& r, std::array<int32_t, N>& v) {
  DecodeInts(r, v.data(), N);
}
template <size_t N>
uint8_t Code(const int32_t (&)[N]) {
  return kInt32List;
}
template <size_t N>
void Encode(TByteWriter& w, const int32_t (&v)[N]) {
  EncodeInts(w, v, N);
}
template <size_t N>
void Decode(TByteReader& r, int32_t (&v)[N]) {
  DecodeInts(r, v, N);
}
template <size_t N, size_t M>
uint8_t Code(const int32_t (&)[N][M]) {
  return kInt32List;
}
template <size_t N, size_t M>
void Encode(TByteWriter& w, const int32_t (&v)[N][M]) {
  // The table is written row by row as one run: [2][3] becomes 6 values, [0][0] to [0][2], then
  // [1][0] to [1][2]. Only the total is stored, so a [3][2] table would pass the length check too.
  EncodeInts(w, &v[0][0], N * M);
}
template <size_t N, size_t M>
void Decode(TByteReader& r, int32_t (&v)[N][M]) {
  DecodeInts(r, &v[0][0], N * M);
}

uint8_t Code(const TPxMarkerList&) {
  return kMarkers;
}
void Encode(TByteWriter& w, const TPxMarkerList& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  for (const auto& m : v) {
    w.U8(m.Type);
    Put(w, m.Data);
  }
}
void Decode(TByteReader& r, TPxMarkerList& v) {
  // A marker without data takes 5 bytes: type 1, data length 4.
  v.resize(Count(r, 5));
  for (auto& m : v) {
    m.Type = r.U8();
    m.Data = GetBytes(r);
  }
}

uint8_t Code(const TPxIPTCInfoList&) {
  return kIptc;
}
void Encode(TByteWriter& w, const TPxIPTCInfoList& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  for (const auto& i : v) {
    w.U8(i.Record);
    w.U8(i.DataSet);
    Put(w, i.Data);
  }
}
void Decode(TByteReader& r, TPxIPTCInfoList& v) {
  // The smallest entry is 6 bytes: record 1, data set 1, data length 4.
  v.resize(Count(r, 6));
  for (auto& i : v) {
    i.Record = r.U8();
    i.DataSet = r.U8();
    i.Data = GetBytes(r);
  }
}

uint8_t Code(const std::vector<TPxExifEntry>&) {
  return kExif;
}
void Encode(TByteWriter& w, const std::vector<TPxExifEntry>& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  for (const auto& e : v) {
    w.U8(e.Dir);
    w.U16LE(e.Tag);
    w.U16LE(e.Type);
    w.U32LE(e.Count);
    Put(w, e.Value);
  }
}
void Decode(TByteReader& r, std::vector<TPxExifEntry>& v) {
  // The smallest entry is 13 bytes: directory 1, tag 2, type 2, count 4, value length 4.
  v.resize(Count(r, 13));
  for (auto& e : v) {
    e.Dir = r.U8();
    e.Tag = r.U16LE();
    e.Type = r.U16LE();
    e.Count = r.U32LE();
    e.Value = GetBytes(r);
  }
}

uint8_t Code(const std::map<std::string, std::string>&) {
  return kDictionary;
}
void Encode(TByteWriter& w, const std::map<std::string, std::string>& v) {
  w.U32LE(static_cast<uint32_t>(v.size()));
  for (const auto& [key, value] : v) {
    Put(w, key);
    Put(w, value);
  }
}
void Decode(TByteReader& r, std::map<std::string, std::string>& v) {
  v.clear();
  // Two empty strings take 8 bytes, their lengths.
  const uint32_t n = Count(r, 8);
  for (uint32_t i = 0; i < n; ++i) {
    // The key is read in a statement of its own because it comes first in the stream; in
    // v[GetString(r)] = GetString(r) the right side would be evaluated first. If a key is
    // repeated, the last value wins.
    std::string key = GetString(r);
    v[key] = GetString(r);
  }
}

// A DICOM tag list: the sorted switch, then each record with its items, to
// a bounded depth (the reader never nests deeper).
constexpr int kMaxDicomDepth = 64;
uint8_t Code(const TPxDicomTags&) {
  return kDicomTags;
}
void Encode(TByteWriter& w, const TPxDicomTags& v) {
  w.U8(v.Sorted() ? 1 : 0);
  w.U32LE(static_cast<uint32_t>(v.Count()));
  for (const TPxDicomTag& t : v) {
    w.U16LE(t.Group);
    w.U16LE(t.Element);
    w.U8(t.VR);
    Put(w, t.Data);
    w.U32LE(static_cast<uint32_t>(t.Items.size()));
    // Each item is a complete list with its own sorted byte and count, so this function writes it
    // by calling itself.
    for (const TPxDicomTags& item : t.Items) Encode(w, item);
  }
}
void DecodeDicomTags(TByteReader& r, TPxDicomTags& v, int depth) {
  // The outer list has depth 0, so a list at depth 64 still loads and one at 65 throws. This
  // bounds the recursion, and with it the stack used on deeply nested input.
  if (depth > kMaxDicomDepth) Invalid();
  // The sorted switch goes to the constructor, so the list has its mode before the first Add.
  v = TPxDicomTags(r.U8() != 0);
  // The smallest tag is 13 bytes: group 2, element 2, VR 1, data length 4, item count 4. An item
  // takes at least 5, its sorted byte and its own count.
  const uint32_t n = Count(r, 13);
  for (uint32_t i = 0; i < n; ++i) {
    TPxDicomTag t;
    t.Group = r.U16LE();
    t.Element = r.U16LE();
    t.VR = r.U8();
    t.Data = GetBytes(r);
    t.Items.resize(Count(r, 5));
    for (TPxDicomTags& item : t.Items) DecodeDicomTags(r, item, depth + 1);
    v.Add(std::move(t));
  }
}
void Decode(TByteReader& r, TPxDicomTags& v) {
  DecodeDicomTags(r, v, 0);
}

// The EXIF thumbnail: format, size, palette and the rows.
uint8_t Code(const std::shared_ptr<const TPxBitmap>&) {
  return kImage;
}
void Encode(TByteWriter& w, const std::shared_ptr<const TPxBitmap>& v) {
  // A null pointer and an empty image are both stored as one zero byte, so both come back as null.
  // That byte has to equal pxNone, which Decode tests.
  if (!v || v->IsEmpty()) {
    w.U8(0);
    return;
  }
  w.U8(v->PixelFormat());
  w.I32LE(v->Width());
  w.I32LE(v->Height());
  Encode(w, v->Palette());
  // Rows are stored at their used width, rounded up to whole bytes and without alignment padding:
  // 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes. Decode must use the same formula.
  const int64_t bytes = (static_cast<int64_t>(v->Width()) * v->BitCount() + 7) / 8;
  for (int32_t y = 0; y < v->Height(); ++y) w.Bytes(v->Scanline(y), bytes);
}
void Decode(TByteReader& r, std::shared_ptr<const TPxBitmap>& v) {
  v.reset();
  const uint8_t format = r.U8();
  if (format == pxNone) return;
  // Codes outside the known formats are turned away before the value is cast and used to size the
  // rows.
  if (format >= kPixelFormatCount) Invalid();
  const int32_t width = r.I32LE(), height = r.I32LE();
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > PxGlobalSettings().MaxPixels)
    Invalid();
  auto image = std::make_shared<TPxBitmap>();
  std::vector<TRGB> palette;
  Decode(r, palette);
  const int64_t bytes =
      (static_cast<int64_t>(width) * PixelFormatBits(TPxPixelFormat(format)) + 7) / 8;
  // The palette has been read by now, so what remains must cover the rows. Testing before Allocate
  // keeps a short payload from causing a large image allocation.
  if (bytes * height > r.Remaining()) Invalid();
  if (!image->Allocate(width, height, TPxPixelFormat(format))) Invalid();
  image->Palette() = palette;
  for (int32_t y = 0; y < height; ++y) r.Bytes(image->Scanline(y), bytes);
  v = std::move(image);
}

// --- the field list

// Calls Visit(name, field) for every persisted field. Fields added to
// TIOParams belong here too, or they are not saved.
template <class TVisitor>
void VisitAllFields(TIOParams& p, TVisitor&& visit) {
// The member's name becomes its stored name, so after a rename, records saved under the old name
// no longer fill it. Names must be unique across this list, the VisitFields lists and
// SetterFields, because loading gives a stored field to the first match only.
#define AV_FIELD(name) visit(#name, p.name)
  AV_FIELD(BitsPerSample);
  AV_FIELD(FileName);
  AV_FIELD(SamplesPerPixel);
  AV_FIELD(Width);
  AV_FIELD(Height);
  AV_FIELD(FileType);
  AV_FIELD(OriginalWidth);
  AV_FIELD(OriginalHeight);
  AV_FIELD(DpiXFloat);
  AV_FIELD(DpiYFloat);
  AV_FIELD(NativePixelFormat);
  AV_FIELD(ColorMap);
  AV_FIELD(IsPreviewLoad);
  AV_FIELD(HasExif);
  AV_FIELD(ExifEntries);
  AV_FIELD(ExifRaw);
  AV_FIELD(ExifXResolution);
  AV_FIELD(ExifYResolution);
  AV_FIELD(ExifResolutionUnit);
  AV_FIELD(ExifThumbnail);
  AV_FIELD(IPTC);
  AV_FIELD(JpegMarkers);
  AV_FIELD(XMP);
  AV_FIELD(InputProfile);
  AV_FIELD(DefaultInputProfile);
  AV_FIELD(InputProfileApplied);
  AV_FIELD(OutputProfile);
  AV_FIELD(Dictionary);
#undef AV_FIELD
  // The visitor is passed as an lvalue rather than forwarded, since the same object is used again
  // for the next base.
  p.TTiffParams::VisitFields(visit);
  p.TGifParams::VisitFields(visit);
  p.TJpegParams::VisitFields(visit);
  p.TPngParams::VisitFields(visit);
  p.TBmpParams::VisitFields(visit);
  p.TIcoParams::VisitFields(visit);
  p.TPcxParams::VisitFields(visit);
  p.TTgaParams::VisitFields(visit);
  p.TPsdParams::VisitFields(visit);
  p.TJ2000Params::VisitFields(visit);
  p.TPsParams::VisitFields(visit);
  p.TPdfParams::VisitFields(visit);
  p.TDicomParams::VisitFields(visit);
  p.TPxmParams::VisitFields(visit);
}

// Fields kept behind setters, written before the plain ones so that the
// per-format page indices stored later win over what the setters spread.
struct TSetterField {
  const char* name;
  std::function<int32_t(const TIOParams&)> get;
  std::function<void(TIOParams&, int32_t)> set;
};
const std::vector<TSetterField>& SetterFields() {
  // Built once, on first use, and shared by saving and loading. Values travel as int32, so
  // LoadThumbnail is stored as 0 or 1.
  static const std::vector<TSetterField> fields = {
      {"ImageIndex", [](const TIOParams& p) { return p.ImageIndex(); },
       [](TIOParams& p, int32_t v) { p.SetImageIndex(v); }},
      {"ImageCount", [](const TIOParams& p) { return p.ImageCount(); },
       [](TIOParams& p, int32_t v) { p.SetImageCount(v); }},
      {"DpiX", [](const TIOParams& p) { return p.DpiX(); },
       [](TIOParams& p, int32_t v) { p.SetDpiX(v); }},
      {"DpiY", [](const TIOParams& p) { return p.DpiY(); },
       [](TIOParams& p, int32_t v) { p.SetDpiY(v); }},
      {"LoadThumbnail", [](const TIOParams& p) { return p.LoadThumbnail() ? 1 : 0; },
       [](TIOParams& p, int32_t v) { p.SetLoadThumbnail(v != 0); }},
  };
  return fields;
}

void WriteField(TByteWriter& out, const std::string& name, uint8_t code,
                const std::vector<uint8_t>& payload) {
  // The length is one byte, so a name may have at most 255 bytes. An int32 field called Width
  // takes 1 + 5 + 1 + 4 + 4 = 15 bytes in all.
  out.U8(static_cast<uint8_t>(name.size()));
  out.Text(name);
  out.U8(code);
  out.U32LE(static_cast<uint32_t>(payload.size()));
  out.Bytes(payload);
}

template <class T>
std::vector<uint8_t> EncodePayload(const T& value) {
  // The payload is built in memory first because its length is written ahead of it.
  TPxMemoryStream buffer;
  TByteWriter w(buffer);
  Encode(w, value);
  return std::move(buffer.Data());
}

// Decodes Payload into Field; the payload must be used up exactly.
template <class T>
void DecodePayload(std::vector<uint8_t>& payload, T& field) {
  // The reader sees this payload alone, so a decoder cannot run on into the next field, and Count
  // measures against the payload's own end.
  TPxSpanStream span(payload.data(), static_cast<int64_t>(payload.size()));
  TByteReader r(span);
  Decode(r, field);
  // Decoders do not check their fixed-size reads, so a payload that is too short shows up here. An
  // int32 field with 5 bytes is refused as well.
  if (r.Failed() || !r.AtEnd()) Invalid();
}

}  // namespace

void TIOParams::SaveToStream(TPxStream& stream) const {
  TIOParams& self = const_cast<TIOParams&>(*this);  // visited read-only
  // The header gives the field count ahead of the fields, so a first pass counts them. Both passes
  // use VisitAllFields, which keeps the count equal to what is written.
  uint32_t count = static_cast<uint32_t>(SetterFields().size());
  VisitAllFields(self, [&](const char*, auto&) { ++count; });
  TByteWriter out(stream);
  out.Bytes(kMagic, sizeof kMagic);
  out.U32LE(kVersion);
  out.U32LE(count);
  for (const auto& f : SetterFields()) WriteField(out, f.name, kInt32, EncodePayload(f.get(*this)));
  VisitAllFields(self, [&](const char* name, auto& field) {
    WriteField(out, name, Code(field), EncodePayload(field));
  });
  if (out.Failed()) throw EPxException("Unable to write TIOParams stream");
}

void TIOParams::LoadFromStream(TPxStream& stream) {
  TByteReader in(stream);
  char magic[sizeof kMagic];
  if (!in.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) Invalid();
  if (in.U32LE() != kVersion) Invalid();
  const uint32_t count = in.U32LE();
  if (in.Failed()) Invalid();
  // Decode into a copy so a broken stream leaves this record untouched.
  TIOParams loaded(*this);
  // Fields the stream does not hold keep what ResetToDefaults leaves, not this record's current
  // values.
  loaded.ResetToDefaults();
  for (uint32_t i = 0; i < count; ++i) {
    const auto nameBytes = in.Vector(in.U8());
    const std::string name(nameBytes.begin(), nameBytes.end());
    const uint8_t code = in.U8();
    const uint32_t length = in.U32LE();
    if (in.Failed() || length > in.Remaining()) Invalid();
    // The payload is read even if the name turns out to be unknown; that is how unknown fields are
    // stepped over.
    std::vector<uint8_t> payload = in.Vector(length);
    bool known = false;
    for (const auto& f : SetterFields()) {
      if (name != f.name) continue;
      known = true;
      // As known is already set, a setter field with another type code is dropped without being
      // tried against the plain fields.
      if (code != kInt32) break;
      int32_t v = 0;
      DecodePayload(payload, v);
      f.set(loaded, v);
    }
    if (known) continue;
    VisitAllFields(loaded, [&](const char* fieldName, auto& field) {
      // The visit cannot be stopped early, so after a match the remaining calls return at once.
      if (known || name != fieldName) return;
      known = true;
      if (code == Code(field)) DecodePayload(payload, field);
    });
  }
  // Reached only when the whole record has decoded; a throw above skips it.
  Assign(loaded);
  // Assign spreads the page index over the per-format ones; the stored
  // per-format values are what was saved.
  TiffImageIndex = loaded.TiffImageIndex;
  GifImageIndex = loaded.GifImageIndex;
  IcoImageIndex = loaded.IcoImageIndex;
  CurImageIndex = loaded.CurImageIndex;
  DcxImageIndex = loaded.DcxImageIndex;
}

void TIOParams::SaveToFile(const std::string& path) const {
  TPxFileStream file(path, TPxFileStream::Mode::Create);
  SaveToStream(file);
  // Flushing here lets a late write error be reported, which SaveToStream's own check may not have
  // seen.
  if (!file.Flush()) throw EPxException("Unable to write TIOParams stream");
}

void TIOParams::LoadFromFile(const std::string& path) {
  TPxFileStream file(path, TPxFileStream::Mode::Read);
  LoadFromStream(file);
}

}  // namespace ardenvale
