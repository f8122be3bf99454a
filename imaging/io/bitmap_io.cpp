/*
 * Loads and saves a bitmap through a TImageIO that lives for a single call. Each function prepares
 * the driver's parameters, runs one driver operation and combines its result with the abort flag.
 * Loads also copy the driver's parameters back to the caller, whereas saves leave the caller's
 * parameters unchanged.
 */
#include "imaging/io/bitmap_io.h"

#include "imaging/io/image_io.h"

namespace ardenvale {

namespace {

struct TSampleLayout {
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
};

TSampleLayout SampleLayoutOf(TPxPixelFormat format) {
  switch (format) {
    case px1g:
      return {1, 1};
    case px8p:
    case px8g:
      return {8, 1};
    case px16g:
      return {16, 1};
    case px32f:
      return {32, 1};
    case pxCMYK:
    case px32RGB:
      return {8, 4};
    case pxRGB48:
      return {16, 3};
    // Covers px24RGB and pxCIELab, both three bytes a pixel, and also pxNone.
    default:
      return {8, 3};
  }
}

// Given parameters are taken as they are, even where their depth differs from the bitmap's. Only
// without them is the depth derived from the pixel format: pxRGB48, for example, gives 16 bits and
// 3 samples.
void PrepareSaveParams(TImageIO& io, const TPxBitmap& bitmap, const TIOParams* params) {
  if (params) {
    io.Params().Assign(*params);
    return;
  }
  const TSampleLayout layout = SampleLayoutOf(bitmap.PixelFormat());
  io.Params().BitsPerSample = layout.bitsPerSample;
  io.Params().SamplesPerPixel = layout.samplesPerPixel;
}

void PrepareLoadParams(TImageIO& io, int32_t pageIndex, const TIOParams* params) {
  if (params) io.Params().Assign(*params);
  // Set after Assign so that the pageIndex argument decides the page, whatever the caller's
  // parameters hold.
  io.Params().SetImageIndex(pageIndex);
}

}  // namespace

bool LoadBitmapFromFile(TPxBitmap& bitmap, const std::string& fileName, int32_t pageIndex,
                        TIOParams* params) {
  TImageIO io(&bitmap);
  PrepareLoadParams(io, pageIndex, params);
  const bool loaded = io.LoadFromFile(fileName, true);
  // Copied back after a failed load too, so the caller's parameters are overwritten in either
  // case.
  if (params) params->Assign(io.Params());
  return loaded && !io.Aborting;
}

bool LoadBitmapFromStream(TPxBitmap& bitmap, TPxStream& stream, int32_t pageIndex,
                          TIOParams* params) {
  TImageIO io(&bitmap);
  PrepareLoadParams(io, pageIndex, params);
  const bool loaded = io.LoadFromStream(stream, 0);
  if (params) params->Assign(io.Params());
  return loaded && !io.Aborting;
}

bool SaveBitmapToFile(TPxBitmap& bitmap, const std::string& fileName, int32_t fileType,
                      const TIOParams* params) {
  TImageIO io(&bitmap);
  PrepareSaveParams(io, bitmap, params);
  const bool saved = io.SaveToFile(fileName, fileType);
  return saved && !io.Aborting;
}

bool SaveBitmapToStream(TPxBitmap& bitmap, TPxStream& stream, int32_t fileType,
                        const TIOParams* params) {
  TImageIO io(&bitmap);
  PrepareSaveParams(io, bitmap, params);
  const bool saved = io.SaveToStream(stream, fileType);
  return saved && !io.Aborting;
}

}  // namespace ardenvale
