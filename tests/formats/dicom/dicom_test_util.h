#pragma once

// Builds DICOM files byte by byte (we have no DICOM writer): the file meta
// group, elements in explicit or implicit VR and either byte order,
// sequences and items of defined or undefined length, native and
// encapsulated pixel data. Also loads through the driver and runs the
// independent tools (dcmtk, pydicom) that make and read fixtures.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/dicom/dicom.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {

using TBytes = std::vector<uint8_t>;

inline constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
inline constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
inline constexpr const char* kRle = "1.2.840.10008.1.2.5";

enum class TEncoding { ExplicitLE, ImplicitLE, ExplicitBE };

// One data set under construction. Elements are written as they are added,
// so the caller keeps tag order.
class TDataSet {
 public:
  explicit TDataSet(TEncoding encoding = TEncoding::ExplicitLE) : enc_(encoding) {}

  TEncoding Encoding() const { return enc_; }
  bool Big() const { return enc_ == TEncoding::ExplicitBE; }
  bool Implicit() const { return enc_ == TEncoding::ImplicitLE; }

  void Put16(TBytes& d, uint32_t v, bool big) const {
    if (big) {
      d.push_back(static_cast<uint8_t>(v >> 8));
      d.push_back(static_cast<uint8_t>(v));
    } else {
      d.push_back(static_cast<uint8_t>(v));
      d.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  void Put32(TBytes& d, uint32_t v, bool big) const {
    if (big) {
      Put16(d, v >> 16, true);
      Put16(d, v & 0xFFFF, true);
    } else {
      Put16(d, v & 0xFFFF, false);
      Put16(d, v >> 16, false);
    }
  }

  // An element with a raw value (padded to even length when Pad).
  TDataSet& Raw(uint16_t group, uint16_t element, const char* vr, TBytes value, bool pad = true) {
    if (pad && value.size() % 2) value.push_back(0);
    Header(group, element, vr, static_cast<uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  TDataSet& Text(uint16_t group, uint16_t element, const char* vr, const std::string& text) {
    TBytes v(text.begin(), text.end());
    if (v.size() % 2) v.push_back(std::string(vr) == "UI" ? 0 : ' ');
    return Raw(group, element, vr, v, false);
  }
  TDataSet& US(uint16_t group, uint16_t element, uint16_t value) {
    TBytes v;
    Put16(v, value, Big());
    return Raw(group, element, "US", v);
  }
  TDataSet& UL(uint16_t group, uint16_t element, uint32_t value) {
    TBytes v;
    Put32(v, value, Big());
    return Raw(group, element, "UL", v);
  }
  // The element's header only; Length 0xFFFFFFFF for undefined.
  TDataSet& Header(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    const bool big = Big() && group != 2;
    Put16(bytes_, group, big);
    Put16(bytes_, element, big);
    const std::string v = vr;
    if ((Implicit() && group != 2) || v.empty()) {
      Put32(bytes_, length, big);
    } else if (v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UN" || v == "UT" ||
               v == "UR" || v == "UC" || v == "OD" || v == "OL") {
      bytes_.push_back(static_cast<uint8_t>(v[0]));
      bytes_.push_back(static_cast<uint8_t>(v[1]));
      Put16(bytes_, 0, big);
      Put32(bytes_, length, big);
    } else {
      bytes_.push_back(static_cast<uint8_t>(v[0]));
      bytes_.push_back(static_cast<uint8_t>(v[1]));
      Put16(bytes_, length, big);
    }
    return *this;
  }
  // Item, item delimiter and sequence delimiter tags (no VR).
  TDataSet& Item(uint32_t length) { return Header(0xFFFE, 0xE000, "", length); }
  TDataSet& ItemEnd() { return Header(0xFFFE, 0xE00D, "", 0); }
  TDataSet& SequenceEnd() { return Header(0xFFFE, 0xE0DD, "", 0); }
  // A whole data set as an item's content.
  TDataSet& Append(const TBytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  // Native pixel data (OW, or OB for 8-bit data).
  TDataSet& Pixels(const TBytes& data, const char* vr = "OW") {
    return Raw(0x7FE0, 0x0010, vr, data);
  }
  // Encapsulated pixel data: an offset table and the fragments.
  TDataSet& Fragments(const std::vector<TBytes>& fragments,
                      const std::vector<uint32_t>& offsets = {}) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    Put16(bytes_, 0xFFFE, false);
    Put16(bytes_, 0xE000, false);
    Put32(bytes_, static_cast<uint32_t>(offsets.size() * 4), false);
    for (uint32_t o : offsets) Put32(bytes_, o, false);
    for (const TBytes& f : fragments) {
      Put16(bytes_, 0xFFFE, false);
      Put16(bytes_, 0xE000, false);
      Put32(bytes_, static_cast<uint32_t>(f.size()), false);
      bytes_.insert(bytes_.end(), f.begin(), f.end());
    }
    Put16(bytes_, 0xFFFE, false);
    Put16(bytes_, 0xE0DD, false);
    Put32(bytes_, 0, false);
    return *this;
  }

  // The usual image attributes.
  TDataSet& Image(int rows, int columns, int bitsAllocated, int bitsStored, int samples = 1,
                  const std::string& photometric = "MONOCHROME2", int pixelRepresentation = 0) {
    US(0x0028, 0x0002, static_cast<uint16_t>(samples));
    Text(0x0028, 0x0004, "CS", photometric);
    if (samples == 3) US(0x0028, 0x0006, 0);
    US(0x0028, 0x0010, static_cast<uint16_t>(rows));
    US(0x0028, 0x0011, static_cast<uint16_t>(columns));
    US(0x0028, 0x0100, static_cast<uint16_t>(bitsAllocated));
    US(0x0028, 0x0101, static_cast<uint16_t>(bitsStored));
    US(0x0028, 0x0102, static_cast<uint16_t>(bitsStored - 1));
    US(0x0028, 0x0103, static_cast<uint16_t>(pixelRepresentation));
    return *this;
  }

  const TBytes& Bytes() const { return bytes_; }

 private:
  TEncoding enc_;
  TBytes bytes_;
};

inline const char* SyntaxOf(TEncoding e) {
  return e == TEncoding::ExplicitLE   ? kExplicitLE
         : e == TEncoding::ImplicitLE ? kImplicitLE
                                      : kExplicitBE;
}

// A Part 10 file: preamble, "DICM", the meta group naming Syntax, then Body.
inline TBytes FileOf(const TBytes& body, const std::string& syntax) {
  TDataSet meta;
  meta.Text(0x0002, 0x0010, "UI", syntax);
  TBytes d(128, 0);
  d.insert(d.end(), {'D', 'I', 'C', 'M'});
  d.insert(d.end(), meta.Bytes().begin(), meta.Bytes().end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline TBytes FileOf(const TDataSet& body, const std::string& syntax = {}) {
  return FileOf(body.Bytes(), syntax.empty() ? SyntaxOf(body.Encoding()) : syntax);
}

// What a load through the driver left behind.
struct TLoaded {
  TPxBitmap bitmap;
  TIOParams params;
  bool ok = false;
  TIOStatus status;
};

inline std::unique_ptr<TLoaded> LoadDicom(const TBytes& data, int32_t range = 0,
                                          int32_t index = 0) {
  auto r = std::make_unique<TLoaded>();
  TImageIO io(&r->bitmap);
  io.Params().DICOM_Range = range;
  io.Params().SetImageIndex(index);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  r->ok = io.LoadFromStream(stream, ftDICOM);
  r->params = io.Params();
  r->status = io.Status;
  return r;
}

// Sample (x, y) of a px8g or px16g image.
inline uint32_t GreyAt(const TPxBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  if (b.PixelFormat() == px16g) return row[2 * x] | (row[2 * x + 1] << 8);
  return row[x];
}

// Runs Debian's Python (where python3-pydicom is installed) on Script.
inline bool RunPython(const TTempDir& dir, const std::string& script, const std::string& args,
                      std::string* output = nullptr) {
  const std::string path = dir / "script.py";
  WriteFileBytes(path, TBytes(script.begin(), script.end()));
  return RunStatus("/usr/bin/python3 " + Quote(path) + " " + args, output) == 0;
}

inline bool HavePydicom() {
  return RunStatus("/usr/bin/python3 -c 'import pydicom, numpy'") == 0;
}

// A PGM or PPM file, binary or ASCII, of any depth, as dcmj2pnm writes them.
struct TAnyPnm {
  int32_t width = 0, height = 0, maxValue = 0, channels = 0;
  std::vector<uint32_t> samples;
  uint32_t At(int32_t x, int32_t y, int c = 0) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};
bool ReadAnyPnm(const std::string& path, TAnyPnm& pnm);

}  // namespace ardenvale::test
