#pragma once

// Photoshop documents: PSD (file version 1) and the large-document variant
// PSB (file version 2). The reader decodes the merged image and, when asked,
// the layers with their user masks; the writer stores the merged image and,
// when it is handed layers, a layer section. Both keep the image resources
// the parameters carry (resolution, IPTC, thumbnail, ICC profile,
// transparency index, version information, EXIF and XMP).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::psd {

// One layer of a document. The list of a document holds the layers bottom
// first; a layer's user mask, when it has one, follows it as a layer of its
// own with IsMask set.
struct TPsdLayer {
  // The layer's pixels, with an alpha channel when the layer has
  // transparency; a mask layer holds px8g.
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  int32_t PosX = 0;
  int32_t PosY = 0;
  bool Visible = true;
  double Opacity = 1.0;   // 0..1
  int32_t Operation = 0;  // blend code, see BlendCodeOfKey
  std::string Name;       // the name bytes as stored
  bool IsMask = false;
  bool Cropped = false;  // the base of a clipping group
};
using TPsdLayerList = std::vector<TPsdLayer>;

// Reads the document at the stream's position. Without a bitmap only Params
// are filled; without a layer list the layer section is passed over. With
// LoadLayers off, a document of more than one layer keeps its layers unread
// (a single layer is read always: its transparency belongs to the merged
// image). Bad data calls Progress.Fail with the reason; what was decoded
// before stays.
void ReadPsd(TPxStream& stream, TPxBitmap* bitmap, TIOParams& params, TPsdLayerList* layers,
             bool loadLayers, TProgressRec& progress);

// Writes Bitmap as the merged image of a document at the stream's position,
// with a layer section when Layers is not empty (the layers are converted to
// the document's colour mode on copies). Params.PsdLargeDocument chooses
// PSB. Bitmap must not be pxNone or px32f.
void WritePsd(TPxStream& stream, TIOParams& params, TProgressRec& progress,
              const TPsdLayerList& layers, const TPxBitmap& bitmap);

// What a load through the driver delivers: the merged image, given the
// transparency of a document's only layer; for a document without a merged
// image (or with PsdSelectedLayer naming a layer), the layers flattened.
void LoadPsdImage(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Draws the visible image layers, bottom first, at their positions over a
// fully transparent px24RGB canvas of Width x Height, by normal blending
// through each layer's alpha channel and opacity. Masks are not applied.
// Out stays empty when the canvas cannot be allocated.
void FlattenLayers(const TPsdLayerList& layers, int32_t width, int32_t height, TPxBitmap& out);

// Blend-mode keys and the layer Operation codes: an unknown key gives 0
// ("norm"), a code without a key gives "norm"; codes are taken modulo 128.
int32_t BlendCodeOfKey(const uint8_t key[4]);
const char* BlendKeyOfCode(int32_t code);

}  // namespace ardenvale::psd

namespace ardenvale::formats {
// Registers file type 24 (read and write).
void Register_psd();
}  // namespace ardenvale::formats
