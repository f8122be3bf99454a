#pragma once

// The block structure of a GIF file as the reader and the composer see it:
// one walk over the whole file records the header, the frames up to the one
// wanted and the comments, and counts every frame.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/byte_reader.h"
#include "imaging/core/codec_hooks.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/types.h"

namespace ardenvale::gif {

struct ColorTable {
  bool present = false;
  int sizeCode = 0;          // the table holds 2 << sizeCode entries
  std::vector<TRGB> colors;  // blue, green, red

  // The only way file values index a table: black outside it.
  TRGB At(int index) const {
    return index >= 0 && index < static_cast<int>(colors.size()) ? colors[index] : TRGB{};
  }
  // The 256 colours an index byte can name, black beyond the table.
  std::vector<TRGB> Lookup() const;
};

struct Header {
  std::string version;
  uint16_t screenWidth = 0;
  uint16_t screenHeight = 0;
  uint8_t flags = 0;
  uint8_t backgroundIndex = 0;
  uint8_t aspect = 0;
  ColorTable global;
};

struct GraphicControl {
  uint8_t flags = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;

  bool Transparent() const { return (flags & 0x01) != 0; }
  int Disposal() const { return (flags & 0x1C) >> 2; }
};

// Disposal methods that the composer acts on.
inline constexpr int kDisposeBackground = 2;
inline constexpr int kDisposePrevious = 3;

struct Frame {
  int64_t dataPosition = 0;  // the LZW code size byte, relative to the walk's start
  int64_t dataBytes = 0;     // bytes in the data sub-blocks
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t flags = 0;
  ColorTable local;
  GraphicControl control;  // zeros when the frame has no graphic control extension

  bool Interlaced() const { return (flags & 0x40) != 0; }
  int64_t Area() const { return int64_t{width} * height; }
};

enum class WalkResult {
  NotGif,      // no "GIF" signature
  HeaderOnly,  // nothing follows the header and global table
  Ok,
};

struct Walk {
  WalkResult result = WalkResult::NotGif;
  Header header;
  std::vector<Frame> frames;  // frames 0 .. keepFrames - 1 (fewer when the file has fewer)
  int32_t frameCount = 0;     // every image descriptor met
  std::vector<std::string> comments;
};

// Walks the blocks from the reader's start to the trailer or the end of the
// data. Never reads outside the data; a truncated block ends the walk.
Walk WalkGif(TByteReader& in, int32_t keepFrames);

// The table that applies to a frame: its own, else the global one, else a
// grey ramp (a file without any table leaves the colours undefined).
ColorTable ActiveTable(const Header& header, const Frame& frame);

// A black-and-white table: two entries, black then white.
bool IsBlackWhite(const ColorTable& table);

// Whether the frame's index buffer may be allocated: within the global pixel
// limit and no larger than its own LZW data could produce at the highest
// expansion. The work of composing an animation then stays proportional to
// the file's size. False with the reason given to Progress.
bool FrameSizePlausible(const Frame& frame, bool blackWhite, TProgressRec& progress);

// Decodes the frame's indices (Width x Height bytes, zero where the data do
// not reach) with Decoder; false when the decoder refused the data or no
// decoder exists, with the reason given to Progress. Damage the decoder
// worked around becomes a warning. Base: the stream position where the walk
// started.
bool DecodeFrame(TPxStream& stream, int64_t base, const Frame& frame, TGifLzwDecodeProc decoder,
                 std::vector<uint8_t>& indices, TProgressRec& progress);

// The decoder of Params, else the process-wide default.
TGifLzwDecodeProc DecoderOf(const TIOParams& params);
TGifLzwEncodeProc EncoderOf(const TIOParams& params);

// Fills the parameters that come from the header (version, screen, aspect,
// background, resolution, samples).
void SetHeaderParams(const Header& header, TIOParams& params);
// Fills the parameters of the selected frame.
void SetFrameParams(const Header& header, const Frame& frame, TIOParams& params);

}  // namespace ardenvale::gif
