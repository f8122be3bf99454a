/*
 * Turns a GIF stream into a list of frame records and decodes single frames from it on request.
 * WalkGif passes over the image data and notes only where it starts and how many bytes it has.
 * FrameSizePlausible must then accept a frame before DecodeFrame allocates its index buffer and
 * seeks back to the noted position. That position is relative to the start of the walk, so the
 * caller has to supply the same base. Reasons for failure go to the TProgressRec, while the last
 * functions copy header and frame values into TIOParams.
 */
#include "formats/gif/gif_blocks.h"

#include <algorithm>
#include <new>
#include <string>

#include "formats/gif/gif_lzw.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"

namespace ardenvale::gif {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;

// Comments are kept one string per sub-block; a hostile file of tiny
// sub-blocks must not turn into millions of strings.
constexpr size_t kMaxComments = 4096;

ColorTable ReadTable(TByteReader& in, int sizeCode) {
  ColorTable table;
  table.present = true;
  table.sizeCode = sizeCode;
  // Callers mask the size code to three bits, so the count runs from 2 (code 0) to 256 (code 7),
  // which is at most 768 raw bytes.
  const int count = 2 << sizeCode;
  std::vector<uint8_t> raw(static_cast<size_t>(count) * 3);
  in.Bytes(raw.data(), static_cast<int64_t>(raw.size()));  // a short table reads as black
  table.colors.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    table.colors[i] = MakeRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return table;
}

// Passes over a chain of data sub-blocks, also one that the file cuts short;
// the result counts the data bytes passed.
int64_t SkipSubBlocks(TByteReader& in) {
  // Neither the length bytes nor the closing zero are counted, since FrameSizePlausible weighs
  // this total as pure LZW data.
  int64_t total = 0;
  while (!in.AtEnd()) {
    const uint8_t length = in.U8();
    if (length == 0) break;
    // With a length byte of 200 and 50 bytes left, 50 are counted and the reader moves to the end,
    // which also stops the caller's walk.
    if (!in.CanRead(length)) {
      total += in.Remaining();
      in.Seek(in.Size());
      break;
    }
    in.Skip(length);
    total += length;
  }
  return total;
}

// The graphic control extension: its first sub-block holds flags, delay and
// transparent index. A block shorter than four bytes reads the missing bytes
// as zeros; longer blocks and extra sub-blocks are skipped.
GraphicControl ReadGraphicControl(TByteReader& in) {
  GraphicControl control;
  const uint8_t length = in.U8();
  // This zero already was the terminator; calling SkipSubBlocks here would swallow the block that
  // follows.
  if (length == 0) return control;
  uint8_t body[4] = {};
  const int64_t got = in.Some(body, std::min<int64_t>(length, 4));
  // A first sub-block of 6 bytes gives 4 to the body and has 2 skipped, so that SkipSubBlocks
  // starts on a length byte.
  if (length > got && in.CanRead(length - got)) in.Skip(length - got);
  control.flags = body[0];
  // Stored low byte first: 0x2C 0x01 is a delay of 300 hundredths of a second.
  control.delay = static_cast<uint16_t>(body[1] | (body[2] << 8));
  control.transparentIndex = body[3];
  SkipSubBlocks(in);
  return control;
}

void ReadComments(TByteReader& in, std::vector<std::string>& comments) {
  // A length byte cannot exceed 255, so every sub-block fits.
  uint8_t text[255];
  while (!in.AtEnd()) {
    const uint8_t length = in.U8();
    if (length == 0) return;
    const auto got = static_cast<size_t>(in.Some(text, length));
    const size_t end = std::find(text, text + got, uint8_t{0}) - text;
    // Past the limit the loop still reads on and only drops the text, because the walk must resume
    // after the block's terminator.
    if (end > 0 && comments.size() < kMaxComments)
      comments.emplace_back(reinterpret_cast<const char*>(text), end);
  }
}

}  // namespace

// Always gives 256 entries, however small the table, so an index byte can address the result
// without a range check.
std::vector<TRGB> ColorTable::Lookup() const {
  std::vector<TRGB> lut(256);
  for (int i = 0; i < 256; ++i) lut[i] = At(i);
  return lut;
}

// With keepFrames 0, as CountGifFrames passes it, frames are counted but not stored. With 1, the
// first frame is stored and later ones only raise frameCount.
Walk WalkGif(TByteReader& in, int32_t keepFrames) {
  Walk walk;
  uint8_t raw[13] = {};
  in.Bytes(raw, 13);
  if (raw[0] != 'G' || raw[1] != 'I' || raw[2] != 'F') return walk;

  Header& h = walk.header;
  // Keeps the signature too, as in "GIF89a".
  h.version.assign(reinterpret_cast<const char*>(raw), 6);
  h.screenWidth = static_cast<uint16_t>(raw[6] | (raw[7] << 8));
  h.screenHeight = static_cast<uint16_t>(raw[8] | (raw[9] << 8));
  h.flags = raw[10];
  h.backgroundIndex = raw[11];
  h.aspect = raw[12];
  // Bit 7 announces the table and the low three bits are its size code: flags of 0xF7 mean a table
  // of 256 colours.
  if (h.flags & 0x80) h.global = ReadTable(in, h.flags & 0x07);
  if (in.AtEnd()) {
    walk.result = WalkResult::HeaderOnly;
    return walk;
  }
  walk.result = WalkResult::Ok;

  // A graphic control extension comes before the image it applies to, so it waits here for the
  // next image descriptor.
  GraphicControl pending;
  while (!in.AtEnd()) {
    const uint8_t introducer = in.U8();
    if (in.AtEnd() || introducer == kTrailer) break;  // the last byte ends the file
    if (introducer == kExtensionIntroducer) {
      const uint8_t label = in.U8();
      // Once enough frames are kept, control blocks fall through to SkipSubBlocks, as nothing
      // would use their values.
      if (label == kGraphicControlLabel && walk.frameCount < keepFrames)
        pending = ReadGraphicControl(in);
      else if (label == kCommentLabel)
        ReadComments(in, walk.comments);
      else
        SkipSubBlocks(in);
    } else if (introducer == kImageSeparator) {
      Frame frame;
      frame.left = in.U16LE();
      frame.top = in.U16LE();
      frame.width = in.U16LE();
      frame.height = in.U16LE();
      frame.flags = in.U8();
      if (frame.flags & 0x80) frame.local = ReadTable(in, frame.flags & 0x07);
      // Taken after the local table and before the code size byte, because decoding starts at that
      // byte.
      frame.dataPosition = in.Position();
      // The image data: code size byte, then sub-blocks.
      in.Skip(1);
      frame.dataBytes = SkipSubBlocks(in);
      if (walk.frameCount < keepFrames) {
        frame.control = pending;
        walk.frames.push_back(std::move(frame));
      }
      // Cleared for every image, kept or not, so that a frame without its own extension does not
      // inherit the delay, transparency or disposal of the one before.
      pending = GraphicControl{};
      ++walk.frameCount;
    }
    // Any other byte is stray and ignored.
  }
  return walk;
}

ColorTable ActiveTable(const Header& header, const Frame& frame) {
  if (frame.local.present) return frame.local;
  if (header.global.present) return header.global;
  ColorTable grey;
  // Matches the 256 entries (2 << 7) and makes SetFrameParams report 8 bits per sample. The
  // present flag stays false.
  grey.sizeCode = 7;
  grey.colors.resize(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    grey.colors[i] = MakeRGB(v, v, v);
  }
  return grey;
}

bool IsBlackWhite(const ColorTable& table) {
  // The order counts: a table of white then black gives false, and so does the grey ramp.
  return table.sizeCode == 0 && table.colors.size() == 2 && table.colors[0] == MakeRGB(0, 0, 0) &&
         table.colors[1] == MakeRGB(255, 255, 255);
}

bool FrameSizePlausible(const Frame& frame, bool blackWhite, TProgressRec& progress) {
  // The area is 64-bit, as 65535 x 65535 pixels would overflow a 32-bit int.
  const int64_t area = frame.Area();
  const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
  if (area <= 0) {
    progress.Fail(frCorrupt, "a frame of " + size + " pixels");
    return false;
  }
  if (area > PxGlobalSettings().MaxPixels) {
    progress.Fail(frTooLarge, PixelLimitDetail(frame.width, frame.height));
    return false;
  }
  // Very wide or tall frames need a minimum of data behind them; every code
  // has at least 3 bits and stands for at most 4096 pixels.
  const bool thin =
      !blackWhite && (frame.width > 65000 || frame.height > 65000) && frame.dataBytes < 2000;
  // The added 1 covers the division's remainder. For example, 30 data bytes give 240 / 3 + 1 = 81
  // codes, or 331776 pixels: a 576 x 576 frame just passes and a 600 x 600 one fails.
  const int64_t maxCodes = frame.dataBytes * 8 / 3 + 1;
  // A black-and-white table waives only the thin-frame test; the limit on the area holds for it as
  // well.
  if (!thin && area <= maxCodes * 4096) return true;
  progress.Fail(frCorrupt, "a frame of " + size + " pixels from " +
                               std::to_string(frame.dataBytes) + " bytes of image data");
  return false;
}

bool DecodeFrame(TPxStream& stream, int64_t base, const Frame& frame, TGifLzwDecodeProc decoder,
                 std::vector<uint8_t>& indices, TProgressRec& progress) {
  if (!decoder) {
    progress.Fail(frUnsupported, "no LZW decoder is installed");
    return false;
  }
  try {
    // The zero fill decides what pixels become when the data end early: they keep index 0.
    indices.assign(static_cast<size_t>(frame.Area()), 0);
  } catch (const std::bad_alloc&) {
    progress.Fail(frOutOfMemory, AllocationDetail(frame.width, frame.height));
    return false;
  }
  const int64_t start = base + frame.dataPosition;
  stream.Seek(start);
  // The built-in decoder says what it found; another one is judged by where
  // it leaves the stream.
  if (decoder != &GifLzwDecode) {
    decoder(stream, frame.height, frame.width, indices.data(), frame.Interlaced());
    // A replacement decoder has to move the stream when it succeeds, since an unchanged position
    // counts as refusal. It receives height before width.
    if (stream.Position() != start) return true;
    progress.Fail(frCorrupt, "the LZW decoder refused the image data");
    return false;
  }
  const TGifLzwOutcome outcome =
      GifLzwDecodeFrame(stream, frame.height, frame.width, indices.data(), frame.Interlaced());
  if (outcome.Failure != frNone) {
    progress.Fail(outcome.Failure, outcome.Detail);
    return false;
  }
  // Damage, unlike Failure, leaves usable indices, so the frame is still returned as decoded.
  if (outcome.Damage != frNone) progress.Warn(outcome.Damage, outcome.Detail);
  return true;
}

TGifLzwDecodeProc DecoderOf(const TIOParams& params) {
  // The result is null when neither place has a decoder; DecodeFrame reports that case itself.
  return params.GifDecoder ? params.GifDecoder : PxGlobalSettings().GifLzwDecode;
}

TGifLzwEncodeProc EncoderOf(const TIOParams& params) {
  return params.GifEncoder ? params.GifEncoder : PxGlobalSettings().GifLzwEncode;
}

void SetHeaderParams(const Header& header, TIOParams& params) {
  params.GifVersion = header.version;
  params.GifScreenWidth = header.screenWidth;
  params.GifScreenHeight = header.screenHeight;
  params.GifAspectRatio = header.aspect;
  params.SetDpiX(PxGlobalSettings().DefaultDpiX);
  params.SetDpiY(PxGlobalSettings().DefaultDpiY);
  params.SamplesPerPixel = 1;
  // Without a global table the index has nothing to refer to, and GifBackground keeps the value it
  // had.
  if (header.global.present) params.GifBackground = header.global.At(header.backgroundIndex);
}

void SetFrameParams(const Header& header, const Frame& frame, TIOParams& params) {
  const ColorTable table = ActiveTable(header, frame);
  // Filled in even for an opaque frame, so it means something only when GifTransparent is true;
  // GifBackgroundOf checks that first.
  params.GifTransparentColor = table.At(frame.control.transparentIndex);
  params.GifLeft = frame.left;
  params.GifTop = frame.top;
  params.Width = params.OriginalWidth = frame.width;
  params.Height = params.OriginalHeight = frame.height;
  params.GifDelay = frame.control.delay;
  params.GifTransparent = frame.control.Transparent();
  params.GifDisposal = frame.control.Disposal();
  params.GifInterlaced = frame.Interlaced();
  params.ColorMap = table.colors;
  // A size code of 0 (two colours) gives 1 bit and 7 gives 8 bits.
  params.BitsPerSample = table.sizeCode + 1;
}

}  // namespace ardenvale::gif
