// The marker list of the parameters: ordering, ICC chunks, IPTC records in
// the Photoshop APP13 segment, the EXIF and XMP payloads.

#include <algorithm>
#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_internal.h"
#include "formats/exif/exif.h"
#include "imaging/core/byte_reader.h"

namespace ardenvale::jpeg {

namespace {

constexpr char kIccSignature[] = "ICC_PROFILE";  // with its zero byte: 12 bytes
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
constexpr uint16_t kIptcResource = 0x0404;

// The length may include the literal's zero byte, so that the terminator has to match too. The
// size test comes first to keep memcmp inside a short payload.
bool StartsWith(const std::vector<uint8_t>& data, const char* text, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

// Writes the low 16 bits and drops the rest, so a caller has to keep larger values out or split
// them as PutU32BE does.
void PutU16BE(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
  PutU16BE(out, v >> 16);
  PutU16BE(out, v & 0xFFFF);
}

// --- Photoshop image resources ("8BIM", id, Pascal name, size, data)

struct TResource {
  std::vector<uint8_t> signature;
  uint16_t id = 0;
  std::vector<uint8_t> name;  // without its length byte
  std::vector<uint8_t> data;
};

// The resources of an APP13 payload; false when it is not a Photoshop one.
bool ParseResources(const std::vector<uint8_t>& payload, std::vector<TResource>& out) {
  constexpr size_t kSig = sizeof kPhotoshopSignature;  // 14 with the zero byte
  if (!StartsWith(payload, kPhotoshopSignature, kSig)) return false;
  TPxSpanStream stream(payload.data() + kSig, static_cast<int64_t>(payload.size() - kSig));
  TByteReader r(stream);
  // Twelve bytes is the smallest resource: signature 4, id 2, an empty name with its padding 2,
  // and size 4.
  while (r.Remaining() >= 12) {
    TResource res;
    res.signature = r.Vector(4);
    res.id = r.U16BE();
    const uint8_t nameLength = r.U8();
    res.name = r.Vector(nameLength);
    // The length byte and the name together fill an even number of bytes: a 4-byte name takes 5
    // and gets one pad byte, a 3-byte name takes 4 and gets none.
    if ((nameLength + 1) % 2 != 0) r.Skip(1);
    const uint32_t size = r.U32BE();
    // A resource whose data does not fit ends the parsing; those read before it are kept and the
    // result is still true.
    if (r.Failed() || !r.CanRead(size)) break;
    res.data = r.Vector(size);
    // The pad byte after odd-sized data may be absent at the very end of the payload.
    if (size % 2 != 0 && r.Remaining() > 0) r.Skip(1);
    out.push_back(std::move(res));
  }
  return true;
}

std::vector<uint8_t> BuildResources(const std::vector<TResource>& resources) {
  // sizeof counts the literal's zero byte, so the signature goes out with the terminator that
  // ParseResources requires.
  std::vector<uint8_t> out(kPhotoshopSignature, kPhotoshopSignature + sizeof kPhotoshopSignature);
  for (const TResource& res : resources) {
    out.insert(out.end(), res.signature.begin(), res.signature.end());
    PutU16BE(out, res.id);
    // One byte holds the length, which is enough for names from ParseResources, whose length was
    // itself read from one byte.
    out.push_back(static_cast<uint8_t>(res.name.size()));
    out.insert(out.end(), res.name.begin(), res.name.end());
    if ((res.name.size() + 1) % 2 != 0) out.push_back(0);
    PutU32BE(out, static_cast<uint32_t>(res.data.size()));
    out.insert(out.end(), res.data.begin(), res.data.end());
    if (res.data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

void PutIptcIntoMarkers(TIOParams& params) {
  if (params.IPTC.empty()) return;
  TResource iptc;
  iptc.signature = {'8', 'B', 'I', 'M'};
  iptc.id = kIptcResource;
  iptc.data = BuildIptcRecords(params.IPTC);

  // Other resources of an existing Photoshop segment (paths, captions...)
  // stay; only the IPTC block is replaced.
  std::vector<TResource> resources;
  auto segment =
      std::find_if(params.JpegMarkers.begin(), params.JpegMarkers.end(), [&](const TPxMarker& m) {
        // The search fills resources as a side effect. Clearing on each entry means that it ends
        // up holding the matching segment's resources, or nothing when no segment matches.
        resources.clear();
        return m.Type == kApp13 && ParseResources(m.Data, resources);
      });
  auto old = std::find_if(resources.begin(), resources.end(), [](const TResource& r) {
    return r.id == kIptcResource && r.signature == std::vector<uint8_t>{'8', 'B', 'I', 'M'};
  });
  if (old != resources.end()) {
    *old = std::move(iptc);
  } else {
    resources.push_back(std::move(iptc));
  }
  std::vector<uint8_t> payload = BuildResources(resources);
  // The list has not been touched up to here, so giving up leaves the earlier segment as it was.
  if (payload.size() > kMaxSegmentPayload) return;  // cannot be written; keep what was there
  if (segment != params.JpegMarkers.end()) {
    segment->Data = std::move(payload);
  } else {
    params.JpegMarkers.push_back({kApp13, std::move(payload)});
  }
}

void PutExifIntoMarkers(TIOParams& params) {
  if (!params.HasExif) return;
  // The new block is built and checked before the old EXIF entries are erased, so a block that is
  // empty or too large leaves them in the list.
  std::vector<uint8_t> block = tiff::BuildExifBlock(params);
  if (block.empty() || block.size() > kMaxSegmentPayload) return;
  std::erase_if(params.JpegMarkers,
                [](const TPxMarker& m) { return m.Type == kApp1 && IsExifPayload(m.Data); });
  params.JpegMarkers.push_back({kApp1, std::move(block)});
}

// Sort key within one marker type: ICC chunks by sequence number, every
// other APP2 entry after them.
int SubKey(const TPxMarker& m) {
  // A sequence number is one byte and so at most 255, which makes 256 sort behind every ICC chunk.
  int sequence = 0, count = 0;
  if (m.Type != kApp2) return 0;
  return IsIccChunk(m.Data, sequence, count) ? sequence : 256;
}

}  // namespace

TPxIPTCInfoList ParseIptcRecords(const uint8_t* data, size_t size) {
  TPxIPTCInfoList records;
  TPxSpanStream stream(data, static_cast<int64_t>(size));
  TByteReader r(stream);
  // Five bytes are the shortest record: tag, record, dataset and a 16-bit length with no data. A
  // byte other than 0x1C ends the list.
  while (r.Remaining() >= 5 && r.U8() == 0x1C) {
    TPxIPTCInfo info;
    info.Record = r.U8();
    info.DataSet = r.U8();
    uint32_t length = r.U16BE();
    if (length & 0x8000) {
      // Extended form: the low bits give the size of the length field.
      const uint32_t bytes = length & 0x7FFF;
      if (bytes == 0 || bytes > 4) break;
      length = 0;
      // Builds the length from big-endian bytes: after 80 04, the bytes 00 00 9C 40 give 40000.
      // More than four bytes would overflow the 32-bit value and are refused above.
      for (uint32_t i = 0; i < bytes; ++i) length = (length << 8) | r.U8();
    }
    if (r.Failed() || !r.CanRead(length)) break;
    info.Data = r.Vector(length);
    records.push_back(std::move(info));
  }
  return records;
}

std::vector<uint8_t> BuildIptcRecords(const TPxIPTCInfoList& records) {
  std::vector<uint8_t> out;
  for (const TPxIPTCInfo& info : records) {
    out.push_back(0x1C);
    out.push_back(info.Record);
    out.push_back(info.DataSet);
    // A set top bit marks the extended form, so the short form ends at 32767 bytes. Data of 40000
    // bytes gets the length 80 04 00 00 9C 40, which ParseIptcRecords reads back.
    if (info.Data.size() < 0x8000) {
      PutU16BE(out, static_cast<uint32_t>(info.Data.size()));
    } else {
      PutU16BE(out, 0x8004);
      PutU32BE(out, static_cast<uint32_t>(info.Data.size()));
    }
    out.insert(out.end(), info.Data.begin(), info.Data.end());
  }
  return out;
}

bool IsExifPayload(const std::vector<uint8_t>& payload) {
  return StartsWith(payload, "Exif", 4);
}

bool IsIccChunk(const std::vector<uint8_t>& payload, int& sequence, int& count) {
  // The size test guarantees that bytes 12 and 13 exist. On false, sequence and count keep the
  // caller's values.
  if (payload.size() < kIccHeaderBytes || !StartsWith(payload, kIccSignature, 12)) return false;
  sequence = payload[12];
  count = payload[13];
  return true;
}

bool XmpOfPayload(const std::vector<uint8_t>& payload, std::string& xmp) {
  constexpr size_t kSig = sizeof kXmpSignature;  // with its zero byte
  if (!StartsWith(payload, kXmpSignature, kSig)) return false;
  xmp.assign(payload.begin() + kSig, payload.end());
  return true;
}

bool ParseIptcSegment(const std::vector<uint8_t>& payload, TPxIPTCInfoList& records) {
  std::vector<TResource> resources;
  if (!ParseResources(payload, resources)) return false;
  for (const TResource& res : resources) {
    // The first IPTC resource decides the result, and its records replace what the caller's list
    // held. Without one the list is left alone.
    if (res.id != kIptcResource) continue;
    records = ParseIptcRecords(res.data.data(), res.data.size());
    return true;
  }
  return false;
}

void SortJpegMarkers(TPxMarkerList& markers) {
  // The sort is stable, so entries with equal keys, such as several comments, keep their relative
  // order.
  std::stable_sort(markers.begin(), markers.end(), [](const TPxMarker& a, const TPxMarker& b) {
    if (a.Type != b.Type) return a.Type < b.Type;
    return SubKey(a) < SubKey(b);
  });
  const auto first = std::find_if(markers.begin(), markers.end(),
                                  [](const TPxMarker& m) { return m.Type == kApp1; });
  if (first == markers.end()) return;
  // The EXIF entry trades places with the first APP1 entry: XMP, other, EXIF becomes EXIF, other,
  // XMP. Because the list is already sorted, both positions lie within the APP1 group.
  for (auto it = first + 1; it != markers.end(); ++it)
    if (it->Type == kApp1 && IsExifPayload(it->Data)) std::swap(*it, *first);
}

void JpegIccToMarkers(TIOParams& params) {
  // The old APP2 entries go before the profile is looked at, so an empty or oversized profile
  // leaves the list with no APP2 entry at all.
  std::erase_if(params.JpegMarkers, [](const TPxMarker& m) { return m.Type == kApp2; });
  const std::vector<uint8_t>& profile = params.InputProfile;
  // Rounds up: a 70000-byte profile gives 101999 / 32000 = 3 chunks of 32000, 32000 and 6000
  // bytes. The limit of 255 chunks allows 8160000 bytes.
  const size_t count = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  // The chunk numbers are single bytes; a larger profile cannot be carried.
  if (count == 0 || count > 255) return;
  // Chunks are numbered from 1, as JpegReadIccProfile expects when it turns a sequence number into
  // a slot index.
  for (size_t k = 1; k <= count; ++k) {
    const size_t from = (k - 1) * kIccChunkBytes;
    const size_t n = std::min(kIccChunkBytes, profile.size() - from);
    std::vector<uint8_t> payload(kIccSignature, kIccSignature + sizeof kIccSignature);
    payload.push_back(static_cast<uint8_t>(k));
    payload.push_back(static_cast<uint8_t>(count));
    payload.insert(payload.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                   profile.begin() + static_cast<std::ptrdiff_t>(from + n));
    params.JpegMarkers.push_back({kApp2, std::move(payload)});
  }
}

void PutMetadataIntoMarkers(TIOParams& params) {
  PutIptcIntoMarkers(params);
  PutExifIntoMarkers(params);
}

void JpegReadIccProfile(TPxStream& stream, TIOParams& params) {
  const int64_t start = stream.Position();
  std::vector<std::vector<uint8_t>> chunks;
  int count = 0, found = 0;
  {
    TByteReader r(stream);
    // The stored length counts its own two bytes, so a value below 2 is invalid; the false result
    // then ends the scan.
    auto skipSegment = [&r] {
      const uint16_t length = r.U16BE();
      if (length < 2) return false;
      return r.Skip(length - 2);
    };
    bool done = false;
    while (!done && !r.Failed() && !r.AtEnd()) {
      // Bytes that are not 0xFF are passed over one at a time until the next possible marker.
      if (r.U8() != 0xFF) continue;
      uint8_t m = r.U8();
      while (m == 0xFF && !r.AtEnd()) m = r.U8();  // fill bytes
      if (r.Failed()) break;
      // These codes are treated as having no length field, among them the restart markers and SOI,
      // so reading one here would misalign the scan.
      if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8)) continue;
      // Stops at EOI or a frame header. C4, C8 and CC lie in the same range but are not frame
      // headers, so their segments are skipped like others.
      if (m == 0xD9 || (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) break;
      if (m != kApp2) {
        done = !skipSegment();
        continue;
      }
      const uint16_t length = r.U16BE();
      if (length < 2) break;
      std::vector<uint8_t> payload = r.Vector(length - 2);
      int sequence = 0, total = 0;
      if (r.Failed() || !IsIccChunk(payload, sequence, total)) continue;
      // The first chunk with a nonzero total fixes the expected count and sizes the slots; chunks
      // that state another total are ignored below.
      if (count == 0 && total > 0) {
        count = total;
        chunks.assign(static_cast<size_t>(count), {});
      }
      if (total != count || sequence < 1 || sequence > count) continue;
      std::vector<uint8_t>& slot = chunks[static_cast<size_t>(sequence - 1)];
      // Once a slot holds data, a repeated chunk with the same number is ignored, and found is not
      // raised again.
      if (!slot.empty()) continue;
      slot.assign(payload.begin() + kIccHeaderBytes, payload.end());
      // Scanning ends as soon as found reaches the count, without reading on to the frame header.
      done = ++found == count;
    }
  }
  stream.Seek(start);
  // A profile with a chunk missing is unusable; better none than a broken one.
  if (count == 0 || found != count) return;
  std::vector<uint8_t> profile;
  // Slots are joined in sequence order, so chunks stored as 2, 1, 3 still give the profile in its
  // proper order.
  for (const auto& c : chunks) profile.insert(profile.end(), c.begin(), c.end());
  if (profile.empty()) return;
  // InputProfile is replaced at this point and not earlier, so each early return leaves the
  // caller's previous profile and its applied flag unchanged.
  params.InputProfile = std::move(profile);
  params.InputProfileApplied = false;
}

}  // namespace ardenvale::jpeg
