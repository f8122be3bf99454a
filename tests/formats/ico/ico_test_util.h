#pragma once

// Helpers of the ICO tests around the reader and the single-image writer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "formats/ico/ico.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"
#include "tests/formats/ico/ico_fixtures.h"

namespace ardenvale::icotest {

struct TReadResult {
  TPxBitmap bitmap;
  TIOParams params;
  std::unique_ptr<TPxMask> mask;
  bool aborting = false;
  TIOStatus status;
};

// Reads Data with ReadIco (or ReadCur) as the driver's load does.
inline std::unique_ptr<TReadResult> ReadIcon(const TBytes& data, bool cursor = false,
                                             const std::function<void(TIOParams&)>& setup = {},
                                             bool paramsOnly = false) {
  auto r = std::make_unique<TReadResult>();
  if (setup) setup(r->params);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress(r->aborting, &r->status);
  if (cursor)
    ReadCur(stream, r->bitmap, r->params, paramsOnly, r->mask, progress, paramsOnly);
  else
    ReadIco(stream, r->bitmap, r->params, paramsOnly, r->mask, progress, paramsOnly);
  return r;
}

// Alpha of a read: the mask's value, or 255 without a mask.
inline uint8_t AlphaOf(const TReadResult& r, int32_t x, int32_t y) {
  return r.mask ? r.mask->GetPixel(x, y) : 255;
}

// Writes with WriteIcoSizes into memory; the write must succeed.
inline TBytes WriteSizes(TPxBitmap& image, TIOParams& params) {
  bool failed = false;
  TIOStatus status;
  TProgressRec progress(failed, &status);
  TPxMemoryStream stream;
  WriteIcoSizes(stream, image, params, progress);
  EXPECT_FALSE(failed) << status.Failure.Text();
  return stream.Data();
}

}  // namespace ardenvale::icotest
