#pragma once

// Loads DICOM files through the driver and runs the independent tools
// (dcmtk, pydicom) that make and read fixtures.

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
#include "tests/formats/dicom/dicom_builder.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {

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
