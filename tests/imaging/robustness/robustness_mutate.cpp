/*
 * Makes damaged copies of seed files and lists of lengths at which to cut them. TMutator::Next
 * copies the seed, applies one or more random changes to the copy through MutateOnce and records
 * each in a text, then may repair PNG checksums. Positions are drawn either from the whole file or
 * from the seed's marked header ranges. All choices come from the one generator held by the
 * mutator, so adding, dropping or reordering a draw changes the mutants that follow.
 */
#include "tests/imaging/robustness/robustness_mutate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ardenvale::robustness {

namespace {

constexpr size_t kHeaderLengths = 40;

// Limits of signed and unsigned fields. A narrower write keeps only the low bytes, so 0x80000000
// over two bytes writes zero.
constexpr std::array<uint32_t, 9> kInteresting = {0,      1,          0x7F,        0x80,       0xFF,
                                                  0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

// Writes stop at the end of the data and never lengthen it. With four big-endian bytes, 0x7F is
// stored as 00 00 00 7F; if only two bytes fit, just the two leading zeros are written.
void PutValue(std::vector<uint8_t>& d, size_t at, uint32_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes && at + i < d.size(); ++i) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    d[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

}  // namespace

// For size 100 and spread 2 the result is 0 to 39, then 40 + 60 / 3 = 60, 80 and 99. An empty file
// gives no lengths.
std::vector<size_t> TruncationLengths(size_t size, size_t spread) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n < std::min(size, kHeaderLengths); ++n) lengths.push_back(n);
  if (size > kHeaderLengths) {
    for (size_t i = 1; i <= spread; ++i)
      lengths.push_back(kHeaderLengths + (size - kHeaderLengths) * i / (spread + 1));
    lengths.push_back(size - 1);
  }
  std::sort(lengths.begin(), lengths.end());
  // Just above the header size the spread lengths coincide: size 41 yields 40 repeatedly. Removing
  // duplicates this way needs the sorted order.
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

size_t TMutator::AnyPosition(const TSeed&, size_t size) {
  return Below(size);
}

// The ranges describe the unchanged seed, but earlier mutations may have shortened the data, so
// the position is held to the last byte.
size_t TMutator::FieldPosition(const TSeed& seed, size_t size) {
  if (seed.Fields.empty() || size == 0) return Below(size);
  const TByteRange& r = seed.Fields[Below(seed.Fields.size())];
  const size_t at = r.Begin + Below(r.End - r.Begin);
  return std::min(at, size - 1);
}

void TMutator::MutateOnce(const TSeed& seed, std::vector<uint8_t>& d, std::string& what) {
  // Stacked removals can empty the data, and the cases below need at least one byte.
  if (d.empty()) {
    d.push_back(static_cast<uint8_t>(rng_()));
    what += "byte ";
    return;
  }
  const std::string sep = what.empty() ? "" : " ";
  switch (Below(8)) {
    case 0: {  // a random byte
      const size_t at = Below(2) ? FieldPosition(seed, d.size()) : AnyPosition(seed, d.size());
      d[at] = static_cast<uint8_t>(rng_());
      what += sep + "byte@" + std::to_string(at);
      break;
    }
    case 1: {  // one bit
      const size_t at = Below(2) ? FieldPosition(seed, d.size()) : AnyPosition(seed, d.size());
      d[at] = static_cast<uint8_t>(d[at] ^ (1u << Below(8)));
      what += sep + "bit@" + std::to_string(at);
      break;
    }
    case 2:
    case 3: {  // a boundary value over a header field
      const size_t at = FieldPosition(seed, d.size());
      const int bytes = std::array<int, 3>{1, 2, 4}[Below(3)];
      const bool bigEndian = Below(2) == 1;
      PutValue(d, at, kInteresting[Below(kInteresting.size())], bytes, bigEndian);
      what += sep + "value@" + std::to_string(at) + "/" + std::to_string(bytes);
      break;
    }
    case 4: {  // an inserted run, random or repeated
      // One more than the size, so that a run can also be appended at the end.
      const size_t at = AnyPosition(seed, d.size() + 1);
      const size_t n = 1 + Below(Below(2) ? 8 : 64);
      std::vector<uint8_t> run(n, static_cast<uint8_t>(rng_()));
      if (Below(2))
        for (uint8_t& b : run) b = static_cast<uint8_t>(rng_());
      d.insert(d.begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
      what += sep + "insert@" + std::to_string(at) + "+" + std::to_string(n);
      break;
    }
    case 5: {  // a removed run
      const size_t at = AnyPosition(seed, d.size());
      // The position lies inside the data, so at least one byte goes, and the run is cut at the
      // end.
      const size_t n = std::min(d.size() - at, 1 + Below(Below(2) ? 8 : 64));
      d.erase(d.begin() + static_cast<ptrdiff_t>(at), d.begin() + static_cast<ptrdiff_t>(at + n));
      what += sep + "remove@" + std::to_string(at) + "-" + std::to_string(n);
      break;
    }
    case 6: {  // a block copied over another place (repeats chunks and segments)
      const size_t from = AnyPosition(seed, d.size());
      const size_t to = AnyPosition(seed, d.size());
      const size_t n = std::min({d.size() - from, d.size() - to, 1 + Below(32)});
      // The two blocks may overlap, which memcpy does not allow.
      std::memmove(&d[to], &d[from], n);
      what += sep + "copy@" + std::to_string(from) + ">" + std::to_string(to);
      break;
    }
    default: {  // a header byte nudged by a small amount
      const size_t at = FieldPosition(seed, d.size());
      // The result wraps within a byte: 0 lowered by 1 becomes 255.
      d[at] = static_cast<uint8_t>(d[at] + (Below(2) ? 1 : -1) * static_cast<int>(1 + Below(4)));
      what += sep + "nudge@" + std::to_string(at);
      break;
    }
  }
}

TMutant TMutator::Next(const TSeed& seed) {
  TMutant m;
  m.Data = seed.Data;
  // One time in three the count is drawn from 1 to 4; otherwise it is 1.
  const size_t count = 1 + Below(Below(3) == 0 ? 4 : 1);
  for (size_t i = 0; i < count; ++i) MutateOnce(seed, m.Data, m.What);
  // Half of the PNG mutants keep their broken checksums.
  if (seed.Extension == ".png" && Below(2)) {
    FixPngCrcs(m.Data);
    m.What += " crc";
  }
  return m;
}

// Starts after the 8-byte signature. A chunk is length, type, data and checksum, 12 bytes besides
// the data; a chunk of 13 bytes at 8 has its checksum at 29 and the next chunk at 33.
void FixPngCrcs(std::vector<uint8_t>& d) {
  size_t pos = 8;
  while (pos + 12 <= d.size()) {
    const size_t len = (size_t{d[pos]} << 24) | (size_t{d[pos + 1]} << 16) |
                       (size_t{d[pos + 2]} << 8) | d[pos + 3];
    // A length running past the end stops the walk, leaving that chunk and all bytes behind it as
    // they are.
    if (len > d.size() - pos - 12) break;
    // The checksum covers the four type bytes and the data, but not the length.
    const uLong crc = crc32(0L, &d[pos + 4], static_cast<uInt>(len + 4));
    PutValue(d, pos + 8 + len, static_cast<uint32_t>(crc), 4, true);
    pos += 12 + len;
  }
}

}  // namespace ardenvale::robustness
