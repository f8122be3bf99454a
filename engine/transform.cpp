/*
 * Loads a source page and runs the conversion chain on it, at full quality for a batch or within
 * 500 x 500 for a preview. LoadSource delivers an upright image and the stored size;
 * TransformImage works out its target sizes from that stored size, not from the pixels in hand,
 * because a preview may have been decoded smaller. ResizeOnlyChain predicts, without touching an
 * image, when the batch chain comes down to a single resample. It shares the size and filter
 * helpers with TransformImage, so a step added to the chain needs a matching refusal there.
 */
#include "engine/transform.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/exif_orientation.h"
#include "imaging/io/image_io.h"
#include "imaging/proc/composite.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/resample.h"

namespace ardenvale::engine {

namespace {

int32_t RoundInt(double v) {
  return static_cast<int32_t>(RoundHalfEven(v));
}

// Shrinks a preview image to fit 500 x 500 with its aspect ratio.
void FitPreview(TPxBitmap& image) {
  const int32_t w = image.Width(), h = image.Height();
  if (w <= kPreviewSide && h <= kPreviewSide) return;
  int32_t nw, nh;
  // The side further over the limit is pinned to 500 and the other follows: 1000 x 800 compares
  // 2.0 with 1.6 and becomes 500 x 400.
  if (static_cast<double>(w) / kPreviewSide > static_cast<double>(h) / kPreviewSide) {
    nw = kPreviewSide;
    nh = RoundInt(static_cast<double>(h) * kPreviewSide / w);
  } else {
    nw = RoundInt(static_cast<double>(w) * kPreviewSide / h);
    nh = kPreviewSide;
  }
  Resample(image, nw, nh, false, false, rfFastLinear);
}

TResampleFilter ChainFilter(int32_t w0, int32_t h0, TChainMode mode) {
  // A side above 65536 overrides the mode: batch and preview then use the same filter.
  if (w0 > 65536 || h0 > 65536) return rfWICLinear;
  return mode == TChainMode::Batch ? rfLanczos3 : rfFastLinear;
}

void ApplyRotation(const TConvertOptions& o, TImageProc& proc, int32_t& w, int32_t& h) {
  if (!o.Rotate90) return;
  switch (o.RotateIdx) {
    case 0:
      proc.Rotate(90, 1, -1);
      break;
    case 1:
      proc.Rotate(-90, 1, -1);
      break;
    case 2:
      proc.Rotate(180, 1, -1);
      break;
    case 3:
      proc.Flip(1);
      break;
    case 4:
      proc.Flip(0);
      break;
    default:
      break;
  }
  // Only the quarter turns exchange the sides; later sizes must be worked out for the turned
  // picture.
  if (o.RotateIdx == 0 || o.RotateIdx == 1) std::swap(w, h);
}

// The sizes handed to Resample; -1 derives that side from the other.
TSize ResampleSize(const TConvertOptions& o, TSize target, int32_t w, int32_t h) {
  // In these cases both sides are already fixed: unchanged, scaled alike, or stretched to the
  // given size whatever its aspect ratio.
  if (!o.Resize || o.UseScale || o.ResizeCut == 0) return target;
  const double ry = static_cast<double>(target.Height) / h;
  const double rx = static_cast<double>(target.Width) / w;
  switch (o.ResizeCut) {
    case 1:
      // Follows the larger ratio, so the image covers the box. For 1000 x 500 into 400 x 400, ry
      // is 0.8 and rx 0.4: the height is fixed at 400, the width becomes 800, and TransformImage
      // then cuts the canvas to the box.
      return ry >= rx ? TSize{-1, target.Height} : TSize{target.Width, -1};
    case 2:
      // Follows the smaller ratio, so the image fits inside the box: the same 1000 x 500 becomes
      // 400 x 200. The canvas is only extended to 400 x 400 when Fill is set.
      return ry >= rx ? TSize{target.Width, -1} : TSize{-1, target.Height};
    default:
      // Neither side is given, which TransformImage takes as no resample.
      return TSize{-1, -1};
  }
}

void ApplyColourDepth(int position, TChainMode mode, TImageProc& proc) {
  switch (position) {
    case 0:
      proc.ConvertToBlackWhite();
      break;
    case 1:
      proc.ConvertToGray();
      break;
    case 2:
      proc.ConvertToColours(16, 0);
      break;
    case 3:
      proc.ConvertToColours(32, 0);
      break;
    case 4:
      proc.ConvertToColours(64, 0);
      break;
    case 5:
      proc.ConvertToColours(128, 0);
      break;
    case 6:
      proc.ConvertToColours(256, 0);
      break;
    case 7:
      // A preview is left in the depth it has; the other positions act in both modes, as their
      // effect is visible.
      if (mode == TChainMode::Batch) proc.ConvertTo24Bit();
      break;
    default:
      break;
  }
}

// Whether the resize options would make an image of W x H larger.
bool Enlarges(const TConvertOptions& o, int32_t w, int32_t h) {
  if (!o.Resize || w <= 0 || h <= 0) return false;
  if (o.UseScale) return o.Scale > 100;
  const double rx = static_cast<double>(o.Width) / w;
  const double ry = static_cast<double>(o.Height) / h;
  // Must judge by the same ratio ResampleSize picks. For 800 x 600 into 1000 x 500, rx is 1.25 and
  // ry about 0.83: modes 0 and 1 enlarge, mode 2 does not.
  switch (o.ResizeCut) {
    case 0:
      return rx > 1.0 || ry > 1.0;
    case 1:
      return std::max(rx, ry) > 1.0;
    case 2:
      return std::min(rx, ry) > 1.0;
    default:
      return false;
  }
}

void ApplyTone(const TConvertOptions& o, TImageProc& proc) {
  // Mode 0 raises and mode 1 lowers by the same value; any other mode leaves the image alone.
  if (o.BrightMode == 0) proc.IntensityRGB(o.BrightValue, o.BrightValue, o.BrightValue);
  if (o.BrightMode == 1) proc.IntensityRGB(-o.BrightValue, -o.BrightValue, -o.BrightValue);
  if (o.ContrastMode == 0) proc.Contrast(static_cast<double>(o.ContrastValue));
  if (o.ContrastMode == 1) proc.Contrast(-static_cast<double>(o.ContrastValue));
}

}  // namespace

bool LoadSource(const std::string& path, TPxBitmap& image, int32_t pageIndex, TChainMode mode,
                TImageIO* driver, int32_t& originalWidth, int32_t& originalHeight,
                const std::function<void(int percent)>& onProgress) {
  std::unique_ptr<TImageIO> own;
  if (!driver) {
    own = std::make_unique<TImageIO>();
    driver = own.get();
  }
  driver->AttachBitmap(&image);
  TIOParams& p = driver->Params();
  if (mode == TChainMode::Preview) {
    // Holds the caller's function by reference, so it must be taken off the driver before this
    // call returns.
    if (onProgress) driver->OnProgress = [&](void*, int percent) { onProgress(percent); };
    p.Width = kPreviewSide;
    p.Height = kPreviewSide;
    p.JpegDctMethod = 1;
    p.JpegScale = 0;
    p.IsPreviewLoad = true;
  }
  p.SetImageIndex(pageIndex);
  // Readers that find no orientation leave the field alone; a value left by
  // the previous file must not turn this one.
  p.TiffOrientation = 1;
  bool ok = false;
  try {
    ok = driver->LoadFromFile(path, true);
  } catch (const std::exception& e) {
    ok = false;
    driver->Status.SetFailure(frCorrupt, e.what());
  }
  if (ok) {
    originalWidth = p.OriginalWidth;
    originalHeight = p.OriginalHeight;
    if (originalWidth <= 0 || originalHeight <= 0) {
      // Readers that do not scale may leave the stored size unset.
      originalWidth = image.Width();
      originalHeight = image.Height();
    }
    // Rows stored turned or mirrored (a camera's EXIF orientation, a TIFF
    // Orientation tag) are put upright here, so previews and every writer
    // see the picture as it is meant to be seen. The parameters then say 1,
    // which is what a kept EXIF block carries on to the output.
    const int orientation = p.TiffOrientation;
    if (orientation >= 2 && orientation <= 8 && ApplyExifOrientation(image, orientation)) {
      p.TiffOrientation = 1;
      // Orientations 5 to 8 include a quarter turn, so the reported size turns too: 4000 x 3000
      // becomes 3000 x 4000.
      if (orientation >= 5) std::swap(originalWidth, originalHeight);
    }
    if (mode == TChainMode::Preview) FitPreview(image);
  }
  // Undone after a failed load as well, since the caller may use the driver again.
  if (mode == TChainMode::Preview) {
    driver->OnProgress = nullptr;
    p.IsPreviewLoad = false;
  }
  // The image belongs to the caller and may go before the driver does.
  driver->AttachBitmap(nullptr);
  return ok;
}

TSize ComputeTargetSize(const TConvertOptions& o, int32_t width, int32_t height) {
  if (!o.Resize) return {width, height};
  if (o.UseScale)
    return {RoundInt(static_cast<double>(width) * o.Scale / 100.0),
            RoundInt(static_cast<double>(height) * o.Scale / 100.0)};
  // The given box as it stands; keeping the aspect ratio is left to ResampleSize.
  return {o.Width, o.Height};
}

TSize ComputePreviewSize(const TConvertOptions& o, int32_t width, int32_t height, double& factor) {
  TSize s = ComputeTargetSize(o, width, height);
  factor = 1.0;
  if (s.Width > kPreviewSide || s.Height > kPreviewSide)
    factor = s.Height >= s.Width ? static_cast<double>(kPreviewSide) / s.Height
                                 : static_cast<double>(kPreviewSide) / s.Width;
  return {RoundInt(s.Width * factor), RoundInt(s.Height * factor)};
}

void DrawWatermark(const TConvertOptions& o, TPxBitmap& target, const TPxBitmap& watermark,
                   bool fast, double factor) {
  if (watermark.IsEmpty() || target.IsEmpty()) return;
  const TResampleFilter filter = fast ? rfFastLinear : rfLanczos3;
  TPxBitmap copy;
  // Scaling and fading change the pixels, so they work on a copy and the caller's watermark can
  // serve the next image.
  copy.Assign(watermark);
  if (o.ShuiYinScale != 100) ResampleByFactor(copy, filter, o.ShuiYinScale / 100.0);
  if (copy.IsEmpty()) return;
  const int t = o.ShuiYinTrans;
  if (t < 255) {
    if (!copy.HasAlphaChannel()) {
      copy.FillAlpha(static_cast<uint8_t>(t));
    } else {
      TPxBitmap* a = copy.AlphaChannel();
      // Existing alpha is lowered by a fixed amount, not multiplied. With ShuiYinTrans 200 the cut
      // is 55: 255 becomes 200, and 40 stops at 0 instead of wrapping round.
      const int cut = 255 - t;
      for (int32_t y = 0; y < a->Height(); ++y) {
        uint8_t* row = a->Scanline(y);
        for (int32_t x = 0; x < a->Width(); ++x)
          row[x] = static_cast<uint8_t>(row[x] >= cut ? row[x] - cut : 0);
      }
      // Writing through Scanline goes past the mask's own bookkeeping, so the flag is cleared by
      // hand.
      a->Full = false;
    }
  }
  const int32_t ww = RoundInt(copy.Width() * factor);
  const int32_t wh = RoundInt(copy.Height() * factor);
  const int32_t mx = RoundInt(factor * o.ShuiYinLR);
  const int32_t my = RoundInt(factor * o.ShuiYinTB);
  const int32_t iw = target.Width(), ih = target.Height();
  int32_t x = 0, y = 0;
  // Positions 1 to 9 run row by row over a 3 x 3 grid; this switch picks the column, the next one
  // the row. On a target 800 wide, a mark of 100 with margin 10 starts at 690 in the right column.
  // Centred marks ignore the margin, and a position outside the grid stays at 0, 0.
  switch (o.ShuiYinPos) {
    case 1:
    case 4:
    case 7:
      x = mx;
      break;
    case 2:
    case 5:
    case 8:
      x = (iw - ww) / 2;
      break;
    case 3:
    case 6:
    case 9:
      x = iw - mx - ww;
      break;
    default:
      break;
  }
  switch (o.ShuiYinPos) {
    case 1:
    case 2:
    case 3:
      y = my;
      break;
    case 4:
    case 5:
    case 6:
      y = (ih - wh) / 2;
      break;
    case 7:
    case 8:
    case 9:
      y = ih - my - wh;
      break;
    default:
      break;
  }
  StretchDrawTo(copy, target, TPxRect{x, y, ww, wh}, filter,
                TPxRect{0, 0, copy.Width(), copy.Height()});
}

std::optional<TResizeOnlyChain> ResizeOnlyChain(const TConvertOptions& o, bool watermark, int32_t w,
                                                int32_t h) {
  // Each refusal here and below stands for a step of TransformImage that would change pixels
  // besides the resample.
  if (o.Rotate90 || (o.ShuiYin && watermark) || o.BrightMode == 0 || o.BrightMode == 1 ||
      o.ContrastMode == 0 || o.ContrastMode == 1)
    return std::nullopt;
  const int colour = o.ColourPosition();
  // -1 and 7 are let through: ApplyColourDepth does nothing for the first and only converts to 24
  // bits for the second.
  if (colour != -1 && colour != 7) return std::nullopt;
  if (o.NoEnlarge && Enlarges(o, w, h)) return std::nullopt;
  const bool givenSize = o.Resize && !o.UseScale;
  // The same condition under which TransformImage calls ResizeCanvas.
  if (givenSize && (o.ResizeCut == 1 || (o.ResizeCut == 2 && o.Fill))) return std::nullopt;
  const TSize rs = ResampleSize(o, ComputeTargetSize(o, w, h), w, h);
  if (rs.Width <= 0 && rs.Height <= 0) return std::nullopt;
  // Turns a side of -1 into a real number, so the caller learns the exact size before any row is
  // resampled.
  const auto size = NormaliseTargetSize(w, h, rs.Width, rs.Height, false);
  if (!size || (size->Width == w && size->Height == h)) return std::nullopt;
  return TResizeOnlyChain{size->Width, size->Height, ChainFilter(w, h, TChainMode::Batch)};
}

bool TransformImage(const TConvertOptions& o, TPxBitmap& image, const TPxBitmap* watermark,
                    int32_t originalWidth, int32_t originalHeight, TChainMode mode) {
  try {
    const bool quarterTurn = o.Rotate90 && (o.RotateIdx == 0 || o.RotateIdx == 1);
    // Enlarging is judged before the rotation has run, so the sides are exchanged here by hand:
    // 4000 x 3000 turned by 90 degrees is compared with the box as 3000 x 4000.
    const int32_t turnedWidth = quarterTurn ? originalHeight : originalWidth;
    const int32_t turnedHeight = quarterTurn ? originalWidth : originalHeight;
    if (o.NoEnlarge && Enlarges(o, turnedWidth, turnedHeight)) {
      TConvertOptions kept = o;
      // Dropping the resize also drops the canvas step. NoEnlarge is cleared with it, so the call
      // nests only once.
      kept.Resize = false;
      kept.NoEnlarge = false;
      return TransformImage(kept, image, watermark, originalWidth, originalHeight, mode);
    }
    TImageProc proc;
    proc.UndoLimit = 0;
    proc.AttachBitmap(&image);
    proc.Background = o.FillColor;
    int32_t w = originalWidth, h = originalHeight;
    ApplyRotation(o, proc, w, h);

    double factor = 1.0;
    const TSize target = mode == TChainMode::Batch ? ComputeTargetSize(o, w, h)
                                                   : ComputePreviewSize(o, w, h, factor);
    const TSize rs = ResampleSize(o, target, w, h);
    if (rs.Width > 0 || rs.Height > 0)
      proc.Resample(rs.Width, rs.Height, false, ChainFilter(originalWidth, originalHeight, mode));

    const bool givenSize = o.Resize && !o.UseScale;
    if (givenSize && (o.ResizeCut == 1 || (o.ResizeCut == 2 && o.Fill)))
      proc.ResizeCanvas(target.Width, target.Height, 255, 1, 1);

    // After the canvas, so margins count from the final edges; before depth and tone, so those act
    // on the watermark as well.
    if (o.ShuiYin && watermark && !watermark->IsEmpty())
      DrawWatermark(o, image, *watermark, mode == TChainMode::Preview, factor);

    ApplyColourDepth(o.ColourPosition(), mode, proc);
    ApplyTone(o, proc);
    proc.AttachBitmap(nullptr);
    return true;
  } catch (const std::exception&) {
    // The image may have been through some of the steps by now, so it is no longer the one passed
    // in.
    return false;
  }
}

}  // namespace ardenvale::engine
