/*
 * Turns a GIF in a stream into one picture, either a single frame as stored or the screen as it
 * stands once the chosen frame is drawn. Both ways walk the blocks first to get the header and
 * frame list, then pick the frame, then decode its index bytes from the stream position noted
 * before the walk. A lone frame goes straight to a bitmap and mask; composing replays each frame
 * from 0 to the chosen one on a canvas that draws into the caller's bitmap. Failures are recorded
 * in the progress record, and the functions return early once one is set.
 */
#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

#include "formats/gif/gif.h"
#include "formats/gif/gif_blocks.h"
#include "imaging/core/arith.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

using gif::ColorTable;
using gif::Frame;
using gif::Walk;

// Walks the file from the stream position, keeping the frames up to Wanted.
// Fills the header parameters, the comments and the image count.
Walk WalkAndCount(TPxStream& stream, int32_t wanted, TIOParams& params) {
  // An index of 2 asks for three frames, 0 to 2. A negative index or the largest int32 asks for 0,
  // which also keeps the addition from overflowing.
  const int32_t keep = wanted >= 0 && wanted < std::numeric_limits<int32_t>::max() ? wanted + 1 : 0;
  Walk walk;
  {
    TByteReader in(stream);
    walk = gif::WalkGif(in, keep);
  }
  // A file that ends after its header still fills the header parameters, although SelectedFrame
  // then refuses it.
  if (walk.result != gif::WalkResult::NotGif) gif::SetHeaderParams(walk.header, params);
  // Comments are appended to what params already holds, so a second call for the same read would
  // double them. The counting pass in ReadGifComposed calls WalkGif directly and adds none.
  params.GifComments.insert(params.GifComments.end(), walk.comments.begin(), walk.comments.end());
  params.SetImageCount(walk.frameCount);
  return walk;
}

// The selected frame, or null (after failing) when the file has none to give.
const Frame* SelectedFrame(const Walk& walk, int32_t wanted, TProgressRec& progress) {
  if (walk.result == gif::WalkResult::NotGif) {
    progress.Fail(frCorrupt, "no GIF signature");
    return nullptr;
  }
  if (walk.result == gif::WalkResult::HeaderOnly) {
    progress.Fail(frTruncated, "the file ends after the header");
    return nullptr;
  }
  if (walk.frames.empty()) {
    progress.Fail(frCorrupt, "the file holds no image");
    return nullptr;
  }
  if (wanted < 0 || wanted >= static_cast<int32_t>(walk.frames.size())) {
    // The message counts from 1: index 4 in a file of three frames reads "no image 5 (the file
    // holds 3)". Widening before the addition keeps the largest index from overflowing.
    progress.Fail(frCorrupt, "no image " + std::to_string(int64_t{wanted} + 1) +
                                 " (the file holds " + std::to_string(walk.frameCount) + ")");
    return nullptr;
  }
  // The pointer leads into walk.frames, so it is valid only while the walk lives and its frame
  // list is unchanged.
  return &walk.frames[static_cast<size_t>(wanted)];
}

// Decodes a frame's indices after checking its size against the data.
bool DecodeChecked(TPxStream& stream, int64_t base, const Walk& walk, const Frame& frame,
                   const TIOParams& params, std::vector<uint8_t>& indices, TProgressRec& progress) {
  const bool blackWhite = gif::IsBlackWhite(gif::ActiveTable(walk.header, frame));
  // The size test comes before decoding, so an implausible frame never reaches DecodeFrame.
  // Callers return on false without calling Fail, so the reason has to come from the two calls
  // that are given progress.
  if (!gif::FrameSizePlausible(frame, blackWhite, progress)) return false;
  return gif::DecodeFrame(stream, base, frame, gif::DecoderOf(params), indices, progress);
}

// Any ordinary logical screen is accepted; beyond it the canvas, like a frame,
// must be no larger than the composed frames' LZW data could cover at the
// highest expansion. Otherwise a header alone could make the composition
// allocate and paint up to the global pixel limit.
constexpr int64_t kOrdinaryScreenPixels = int64_t{2048} * 2048;

// Takes the widest and the tallest of the screen and frames 0 to wanted, and sums the data bytes
// of those frames. Frame offsets are left out because the canvas does not grow for them either.
// The frames are indexed unchecked, so SelectedFrame must have accepted wanted first.
bool CanvasSizePlausible(const Walk& walk, int32_t wanted) {
  int64_t width = walk.header.screenWidth, height = walk.header.screenHeight, data = 0;
  for (int32_t i = 0; i <= wanted; ++i) {
    const Frame& frame = walk.frames[static_cast<size_t>(i)];
    width = std::max<int64_t>(width, frame.width);
    height = std::max<int64_t>(height, frame.height);
    data += frame.dataBytes;
  }
  const int64_t area = width * height;
  // The narrowest LZW code has 3 bits and no code stands for more than 4096 pixels. With 3000 data
  // bytes that allows 8001 codes, or 32,772,096 pixels: a canvas of 5000 x 5000 passes and one of
  // 6000 x 6000 is refused.
  return area <= kOrdinaryScreenPixels || area <= (data * 8 / 3 + 1) * 4096;
}

std::string ScreenDetail(const Walk& walk) {
  return "a screen of " + std::to_string(walk.header.screenWidth) + " x " +
         std::to_string(walk.header.screenHeight) + " pixels that its frames' data cannot cover";
}

// Fills Bitmap from a frame's indices: px1g for a black-and-white table,
// else px8p (native) or px24RGB. Transparent pixels become 0 in the mask.
bool BuildFrameBitmap(const std::vector<uint8_t>& indices, const Frame& frame,
                      const ColorTable& table, bool native, bool useTransparency, TPxBitmap& bitmap,
                      std::unique_ptr<TPxMask>& mask) {
  const int32_t w = frame.width, h = frame.height;
  const bool blackWhite = gif::IsBlackWhite(table);
  const TPxPixelFormat format = blackWhite ? px1g : native ? px8p : px24RGB;
  if (!bitmap.Allocate(w, h, format)) return false;
  if (format == px8p) {
    std::vector<TRGB>& palette = bitmap.Palette();
    // Entries past the end of a short colour table get the default colour rather than whatever the
    // palette held before.
    std::fill(palette.begin(), palette.end(), TRGB{});
    std::copy_n(table.colors.begin(), std::min(table.colors.size(), palette.size()),
                palette.begin());
    bitmap.SetPaletteUsed(static_cast<int>(std::min<size_t>(table.colors.size(), 256)));
  }
  // The mask starts out fully opaque and the row loop only clears pixels in it. Without
  // transparency a mask passed in by the caller is dropped, so it cannot stay attached to the new
  // picture.
  if (useTransparency) {
    if (!mask) mask = std::make_unique<TPxMask>();
    mask->Allocate(w, h, 8);
    mask->Fill(255);
  } else {
    mask.reset();
  }
  // Index bytes look up colours here with no range check, so Lookup has to supply an entry for
  // each index the decoded data can hold.
  const std::vector<TRGB> lut = table.Lookup();
  // A negative value skips the mask pass below; the still opaque mask is then dropped at the end.
  const int transparent = useTransparency ? frame.control.transparentIndex : -1;
  bool anyTransparent = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = indices.data() + static_cast<int64_t>(y) * w;
    uint8_t* row = bitmap.Scanline(y);
    switch (format) {
      case px1g:
        // The row must be cleared first because pixels are only ORed in. The leftmost pixel is the
        // high bit: x = 10 sets 0x20 in byte 1. Only index 1 sets a bit, so other indices come out
        // as 0.
        std::fill_n(row, (w + 7) / 8, uint8_t{0});
        for (int32_t x = 0; x < w; ++x)
          if (src[x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case px8p:
        std::copy_n(src, w, row);
        break;
      default:
        for (int32_t x = 0; x < w; ++x) {
          const TRGB c = lut[src[x]];
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
        }
        break;
    }
    if (transparent >= 0) {
      uint8_t* m = mask->Row(y);
      for (int32_t x = 0; x < w; ++x)
        if (src[x] == transparent) {
          m[x] = 0;
          anyTransparent = true;
        }
    }
  }
  // The bounding box is updated only now that all mask rows are final. When no pixel used the
  // transparent index the mask is dropped, so a null mask means a fully opaque picture.
  if (mask) {
    if (anyTransparent) {
      mask->Full = false;
      mask->UpdateBoundingBox();
    } else {
      mask.reset();
    }
  }
  return true;
}

// ---------------------------------------------------------------- composing

struct Rect {
  // A rectangle in canvas pixels, with right and bottom edges exclusive. It may reach past the
  // canvas until Clip cuts it, and the default one is empty.
  int32_t left = 0, top = 0, width = 0, height = 0;
};

// The logical screen on which frames are composed: colours in Image (px24RGB)
// and coverage in Alpha (px8g).
class Canvas {
 public:
  // The canvas keeps a reference to image, so the bitmap must outlive it and holds the composed
  // colours without a final copy.
  Canvas(TPxBitmap& image, TRGB background) : image_(image), background_(background) {}

  int32_t Width() const { return image_.Width(); }
  int32_t Height() const { return image_.Height(); }
  TPxBitmap& Alpha() { return alpha_; }

  // Makes the canvas at least Width x Height: a new canvas is background,
  // transparent; area added to an existing one is background, opaque.
  bool Ensure(int32_t width, int32_t height) {
    // Tested in 64 bits and before any allocation, so a huge size can neither wrap round nor reach
    // Allocate.
    if (int64_t{width} * height > PxGlobalSettings().MaxPixels) return false;
    if (image_.IsEmpty() || image_.PixelFormat() != px24RGB) {
      if (!image_.Allocate(width, height, px24RGB) || !alpha_.Allocate(width, height, px8g))
        return false;
      Paint({0, 0, width, height}, 0);
      return true;
    }
    const int32_t oldW = Width(), oldH = Height();
    if (width <= oldW && height <= oldH) return true;
    // Each side grows on its own and never shrinks: a 100 x 50 canvas asked for 80 x 60 becomes
    // 100 x 60.
    const int32_t newW = std::max(width, oldW), newH = std::max(height, oldH);
    image_.SetSize(newW, newH);
    alpha_.SetSize(newW, newH);
    if (image_.Width() != newW || alpha_.Width() != newW) return false;
    // The added area is painted as two strips that do not overlap. Growing 100 x 50 to 120 x 60
    // paints 20 x 50 on the right, then 120 x 10 along the bottom. This has to follow SetSize,
    // since Paint clips to the current size.
    Paint({oldW, 0, newW - oldW, oldH}, 255);
    Paint({0, oldH, newW, newH - oldH}, 255);
    return true;
  }

  // Background colour with the given alpha over a rectangle (clipped).
  void Paint(Rect r, uint8_t alpha) {
    r = Clip(r);
    for (int32_t y = r.top; y < r.top + r.height; ++y) {
      uint8_t* row = image_.Scanline(y) + 3 * static_cast<int64_t>(r.left);
      for (int32_t x = 0; x < r.width; ++x) {
        row[3 * x] = background_.b;
        row[3 * x + 1] = background_.g;
        row[3 * x + 2] = background_.r;
      }
      std::fill_n(alpha_.Scanline(y) + r.left, r.width, alpha);
    }
  }

  // Saves and restores a rectangle (colours and alpha).
  struct Saved {
    // Already clipped when saved. Rows are packed without padding, three bytes a pixel in colors
    // and one in alpha.
    Rect rect;
    std::vector<uint8_t> colors, alpha;
  };
  Saved Save(Rect r) {
    Saved s;
    s.rect = Clip(r);
    for (int32_t y = s.rect.top; y < s.rect.top + s.rect.height; ++y) {
      const uint8_t* c = image_.Scanline(y) + 3 * static_cast<int64_t>(s.rect.left);
      s.colors.insert(s.colors.end(), c, c + 3 * static_cast<int64_t>(s.rect.width));
      const uint8_t* a = alpha_.Scanline(y) + s.rect.left;
      s.alpha.insert(s.alpha.end(), a, a + s.rect.width);
    }
    return s;
  }
  // The rectangle is not clipped again; it still fits because Ensure never makes the canvas
  // smaller.
  void Restore(const Saved& s) {
    const Rect& r = s.rect;
    for (int32_t i = 0; i < r.height; ++i) {
      const int64_t w = r.width;
      std::copy_n(s.colors.data() + 3 * w * i, 3 * w,
                  image_.Scanline(r.top + i) + 3 * static_cast<int64_t>(r.left));
      std::copy_n(s.alpha.data() + w * i, w, alpha_.Scanline(r.top + i) + r.left);
    }
  }

  // Draws a frame's opaque pixels at its position (clipped to the canvas).
  void Draw(const Frame& frame, const std::vector<uint8_t>& indices, const ColorTable& table) {
    const std::vector<TRGB> lut = table.Lookup();
    // Index bytes run from 0 to 255, so -1 matches none of them and every pixel is drawn.
    const int transparent = frame.control.Transparent() ? frame.control.transparentIndex : -1;
    const Rect r = Clip({frame.left, frame.top, frame.width, frame.height});
    for (int32_t y = r.top; y < r.top + r.height; ++y) {
      // Source rows keep the full frame width as their stride, even when the frame is cut. A frame
      // 30 wide at left 90 on a canvas 100 wide draws the first 10 of each 30 bytes. The indices
      // must therefore cover the whole frame.
      const uint8_t* src = indices.data() + static_cast<int64_t>(y - frame.top) * frame.width +
                           (r.left - frame.left);
      uint8_t* row = image_.Scanline(y);
      uint8_t* a = alpha_.Scanline(y);
      for (int32_t x = 0; x < r.width; ++x) {
        // Skipping leaves both colour and alpha alone, so what earlier frames left there shows
        // through.
        if (src[x] == transparent) continue;
        const TRGB c = lut[src[x]];
        const int32_t cx = r.left + x;
        row[3 * cx] = c.b;
        row[3 * cx + 1] = c.g;
        row[3 * cx + 2] = c.r;
        a[cx] = 255;
      }
    }
  }

 private:
  // Only the right and bottom edges are limited, so left and top must not be negative. On a canvas
  // 100 wide, left 90 with width 30 becomes width 10, and left 120 becomes left 100 with width 0.
  Rect Clip(Rect r) const {
    const int32_t right = std::min(r.left + r.width, Width());
    const int32_t bottom = std::min(r.top + r.height, Height());
    r.left = std::min(r.left, Width());
    r.top = std::min(r.top, Height());
    r.width = std::max(0, right - r.left);
    r.height = std::max(0, bottom - r.top);
    return r;
  }

  TPxBitmap& image_;
  // Same size as the image; 255 where a pixel is covered and 0 where it is transparent.
  TPxBitmap alpha_;
  TRGB background_;
};

// Turns a composed px24RGB canvas back into px1g when every pixel is pure
// black or white; a composition that brought in other colours stays colour.
void CanvasToBlackWhite(TPxBitmap& canvas) {
  // Checks the whole picture before changing anything, so an early return leaves the colour canvas
  // intact. Alpha is not consulted: an uncovered pixel counts with its background colour, and a
  // coloured background showing anywhere keeps the canvas in colour.
  const int32_t w = canvas.Width(), h = canvas.Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = canvas.Scanline(y);
    for (int64_t i = 0; i < 3 * int64_t{w}; i += 3)
      if (!((row[i] == 0 || row[i] == 255) && row[i] == row[i + 1] && row[i] == row[i + 2])) return;
  }
  TPxBitmap bw;
  if (!bw.Allocate(w, h, px1g)) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = canvas.Scanline(y);
    uint8_t* dst = bw.Scanline(y);
    std::fill_n(dst, (w + 7) / 8, uint8_t{0});
    // The first pass proved the three channels equal, so one byte decides the bit.
    for (int32_t x = 0; x < w; ++x)
      if (src[3 * x]) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  canvas.Assign(bw);
}

// Turns a composed canvas into px8p: with the frame's own table when every
// visible colour is in it, else through the buffer's quantising conversion.
void CanvasToPalette(TPxBitmap& canvas, TPxBitmap& alpha, const ColorTable& table,
                     int transparentIndex) {
  std::unordered_map<uint32_t, uint8_t> indexOf;
  // Running backwards lets the lowest index win among duplicate colours: if entries 3 and 7 are
  // equal, 3 is written last.
  for (size_t i = table.colors.size(); i-- > 0;)
    if (i < 256) indexOf[RGBToRGB24(table.colors[i])] = static_cast<uint8_t>(i);
  const int32_t w = canvas.Width(), h = canvas.Height();
  TPxBitmap indexed;
  bool exact = indexed.Allocate(w, h, px8p);
  for (int32_t y = 0; exact && y < h; ++y) {
    const uint8_t* src = canvas.Scanline(y);
    const uint8_t* a = alpha.Scanline(y);
    uint8_t* dst = indexed.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const auto found = indexOf.find(RGBToRGB24(TRGB{src[3 * x], src[3 * x + 1], src[3 * x + 2]}));
      if (found != indexOf.end()) {
        dst[x] = found->second;
      } else if (a[x] == 0) {
        // The colour of an uncovered pixel does not matter, so one missing from the table takes
        // the transparent index, or 0 if there is none. A covered pixel with a missing colour
        // gives up the exact match.
        dst[x] = static_cast<uint8_t>(std::max(transparentIndex, 0));
      } else {
        exact = false;
        break;
      }
    }
  }
  if (exact) {
    std::vector<TRGB>& palette = indexed.Palette();
    std::fill(palette.begin(), palette.end(), TRGB{});
    std::copy_n(table.colors.begin(), std::min<size_t>(table.colors.size(), 256), palette.begin());
    indexed.SetPaletteUsed(static_cast<int>(std::min<size_t>(table.colors.size(), 256)));
    canvas.Assign(indexed);
  } else {
    // Reached as well when indexed could not be allocated. The canvas is still the px24RGB
    // picture, because the attempt wrote only to indexed.
    canvas.SetPaletteUsed(256);
    canvas.SetPixelFormat(px8p);
  }
}

// Every opaque canvas gives no mask.
std::unique_ptr<TPxMask> MaskOfAlpha(TPxBitmap& alpha) {
  // Stops at the first row with a pixel below 255. A null result means opaque, as it does in
  // BuildFrameBitmap.
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* a = alpha.Scanline(y);
    if (std::any_of(a, a + alpha.Width(), [](uint8_t v) { return v != 255; })) {
      auto mask = std::make_unique<TPxMask>();
      alpha.Full = false;
      mask->FromAlphaChannel(alpha);
      return mask;
    }
  }
  return nullptr;
}

}  // namespace

// With paramsOnly the file is still walked, so the count and parameters are filled while bitmap
// and alphaMask stay untouched.
void ReadGif(TPxStream& stream, TPxBitmap& bitmap, int32_t& frameCount, bool ignoreTransparency,
             std::unique_ptr<TPxMask>& alphaMask, bool paramsOnly, TProgressRec& progress,
             TIOParams& params) {
  frameCount = 0;
  progress.Report(0);
  if (progress.Aborted()) return;
  // Must be taken before the walk, which moves the stream; decoding gets it along with the frame.
  const int64_t base = stream.Position();
  const int32_t wanted = params.GifImageIndex;
  const Walk walk = WalkAndCount(stream, wanted, params);
  // Set before a frame is selected, so the caller learns the count even when the wanted index is
  // refused.
  frameCount = walk.frameCount;
  const Frame* frame = SelectedFrame(walk, wanted, progress);
  if (!frame) return;

  progress.Report(30);
  if (progress.Aborted()) return;
  gif::SetFrameParams(walk.header, *frame, params);
  if (!paramsOnly) {
    std::vector<uint8_t> indices;
    if (!DecodeChecked(stream, base, walk, *frame, params, indices, progress)) return;
    progress.Report(70);
    if (progress.Aborted()) return;
    const bool useTransparency = params.GifTransparent && !ignoreTransparency;
    if (!BuildFrameBitmap(indices, *frame, gif::ActiveTable(walk.header, *frame),
                          params.NativePixelFormat, useTransparency, bitmap, alphaMask)) {
      // BuildFrameBitmap returns false only when the bitmap cannot be allocated, hence the
      // out-of-memory reason.
      progress.Fail(frOutOfMemory, AllocationDetail(frame->width, frame->height));
      return;
    }
  }
  progress.Report(100);
}

// Frames 0 to wanted are all decoded, since each picture builds on what the earlier ones left
// behind; the work grows with the index.
void ReadGifComposed(TPxStream& stream, TPxBitmap& bitmap, std::unique_ptr<TPxMask>& alphaMask,
                     TProgressRec& progress, TIOParams& params) {
  alphaMask.reset();
  const int64_t base = stream.Position();
  const int32_t wanted = params.GifImageIndex;
  {
    // A single frame is delivered as stored.
    TByteReader probe(stream);
    const int32_t frames = gif::WalkGif(probe, 0).frameCount;
    probe.Seek(0);
    // A count of 0 goes this way too, and ReadGif then reports why there is no picture.
    if (frames <= 1) {
      int32_t count = 0;
      stream.Seek(base);
      ReadGif(stream, bitmap, count, false, alphaMask, false, progress, params);
      return;
    }
  }
  stream.Seek(base);
  progress.Report(0);
  if (progress.Aborted()) return;
  const Walk walk = WalkAndCount(stream, wanted, params);
  // Only the check matters here: it ensures that frames 0 to wanted exist, which the size test and
  // the loop below rely on.
  if (!SelectedFrame(walk, wanted, progress)) return;
  if (!CanvasSizePlausible(walk, wanted)) return progress.Fail(frCorrupt, ScreenDetail(walk));

  const gif::Header& header = walk.header;
  // The old picture has to go first. If a px24RGB image were still present, Ensure would take it
  // for an existing canvas and keep its pixels.
  bitmap.RemoveAlphaChannel(false);
  bitmap.ReleaseImage(true);
  Canvas canvas(bitmap, params.GifBackground);
  // Nothing precedes frame 0, so the empty rectangle and the false haveSaved make its disposal
  // step do nothing.
  Rect previous;
  int previousDisposal = 0;
  Canvas::Saved saved;
  bool haveSaved = false;
  std::vector<uint8_t> indices;
  for (int32_t i = 0; i <= wanted; ++i) {
    const Frame& frame = walk.frames[static_cast<size_t>(i)];
    const ColorTable table = gif::ActiveTable(header, frame);
    gif::SetFrameParams(header, frame, params);
    if (wanted == 0) progress.Report(30);
    // A frame without area is not decoded, and the empty vector then skips Draw. Without the
    // clear, the indices of the frame before would be drawn in its place.
    indices.clear();
    if (frame.Area() > 0 && !DecodeChecked(stream, base, walk, frame, params, indices, progress))
      return;
    if (wanted == 0) progress.Report(70);

    // The previous frame leaves the canvas as its disposal method says
    // before this frame is drawn.
    if (previousDisposal == gif::kDisposePrevious && haveSaved)
      canvas.Restore(saved);
    else if (previousDisposal == gif::kDisposeBackground)
      canvas.Paint(previous, 0);
    const int32_t w = std::max<int32_t>(header.screenWidth, frame.width);
    const int32_t h = std::max<int32_t>(header.screenHeight, frame.height);
    if (w <= 0 || h <= 0) {
      progress.Fail(frCorrupt, "a screen and frame of " + std::to_string(w) + " x " +
                                   std::to_string(h) + " pixels");
      return;
    }
    if (!canvas.Ensure(w, h)) {
      progress.Fail(frOutOfMemory, AllocationDetail(w, h));
      return;
    }
    const Rect rect{frame.left, frame.top, frame.width, frame.height};
    haveSaved = frame.control.Disposal() == gif::kDisposePrevious;
    // Saving comes after Ensure, so the rectangle is clipped to the final size, and before Draw,
    // or restoring would bring back the very frame it should remove.
    if (haveSaved) saved = canvas.Save(rect);
    if (!indices.empty()) canvas.Draw(frame, indices, table);
    previous = rect;
    previousDisposal = frame.control.Disposal();

    if (progress.Aborted()) return;
    // Frame 3 of 8 reports 37, from 37.5. The index stays below the count, so 100 is reported only
    // at the end.
    if (wanted >= 1) progress.Report(static_cast<int>(Trunc(i * 100.0 / walk.frameCount)));
  }

  // The result stands for the whole screen.
  const Frame& last = walk.frames[static_cast<size_t>(wanted)];
  // These must follow the loop, where SetFrameParams stored values for each single frame.
  params.GifDisposal = gif::kDisposeBackground;
  params.GifLeft = 0;
  params.GifTop = 0;
  params.Width = canvas.Width();
  params.Height = canvas.Height();
  const ColorTable table = gif::ActiveTable(header, last);
  // Only the last frame's table is asked, though earlier frames may have brought other colours;
  // that is why CanvasToBlackWhite tests each pixel. If it declines, the result stays px24RGB even
  // when a native format was requested.
  if (gif::IsBlackWhite(table))
    CanvasToBlackWhite(bitmap);
  else if (params.NativePixelFormat)
    CanvasToPalette(bitmap, canvas.Alpha(), table,
                    last.control.Transparent() ? last.control.transparentIndex : -1);
  // Coverage lives in the canvas's own alpha bitmap, so the format change above does not lose it.
  alphaMask = MaskOfAlpha(canvas.Alpha());
  progress.Report(100);
}

}  // namespace ardenvale
