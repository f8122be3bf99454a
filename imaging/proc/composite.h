#pragma once

// Drawing one image onto another with scaling and alpha, and making a colour
// transparent (operations of TPxBitmap in the imaging library; the canvas
// change is TImageProc::ResizeCanvas).

#include <cstdint>

#include "imaging/core/types.h"
#include "imaging/proc/resample.h"

namespace ardenvale {

class TPxBitmap;

struct TPxRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Draws SourceRect of Source into DestRect of Dest, scaled with Filter and
// blended through Source's alpha channel, Transparency (0..255) and Opacity
// (0..1). Both rectangles are clipped to their images. Blending writes
// 3-byte pixels, so a Dest of another format is first converted to px24RGB;
// Dest's alpha channel is not changed.
void StretchDrawTo(const TPxBitmap& source, TPxBitmap& dest, TPxRect destRect,
                   TResampleFilter filter, TPxRect sourceRect, double opacity = 1.0,
                   int transparency = 255);
// The whole of Source at (X, Y), unscaled.
void DrawTo(const TPxBitmap& source, TPxBitmap& dest, int32_t x, int32_t y);

// Gives every pixel whose red, green and blue lie within Low .. High (24-bit
// values, red in bits 16..23) the alpha value Alpha; creates the alpha
// channel. 1-bit images: the black pixels when Low has no red, else the
// white ones. Other formats than px24RGB, px32RGB and px1g only get the
// (opaque) channel.
void SetTransparentColor(TPxBitmap& image, uint8_t alpha, uint32_t low, uint32_t high);

}  // namespace ardenvale
