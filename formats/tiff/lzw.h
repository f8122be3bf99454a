#pragma once

// The TIFF variant of LZW (codes most significant bit first, code width
// growing one code early). The encoder and decoder are self-contained so the
// PDF and PostScript writers can use the encoder for their LZW streams; the
// two hook functions at the end have the signatures of the replaceable
// coders that TIOParams and the global settings carry.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/codec_hooks.h"
#include "imaging/core/stream.h"

namespace ardenvale::tiff {

class TTiffLzwEncoder {
 public:
  explicit TTiffLzwEncoder(TPxStream& out);
  // Adds bytes to the current string table run; strings span calls.
  void Encode(const uint8_t* data, int64_t length);
  // Writes the pending code and the end code, pads the last byte with zero
  // bits and flushes. The encoder can then start a new stream.
  void Finish();
  // A write to the stream was short.
  bool Failed() const { return failed_; }

 private:
  static constexpr int kHashSize = 5003;
  void PutCode(int code);
  void FlushBuffer();
  void ClearHash();

  TPxStream& out_;
  std::array<uint8_t, 254> buf_{};
  int bufLen_ = 0;
  uint32_t acc_ = 0;
  int accBits_ = 0;
  int width_ = 9;
  int maxCode_ = 511;
  int nextFree_ = 258;
  bool clearFlag_ = false;
  int prefix_ = -1;
  bool failed_ = false;
  std::vector<int32_t> hash_;
  std::vector<uint16_t> codes_;
};

class TTiffLzwDecoder {
 public:
  // Data must stay valid while the decoder is used.
  TTiffLzwDecoder(const uint8_t* data, int64_t size, int fillOrder);
  // Produces the next Length bytes into Out. Bytes the stream does not
  // provide (it ended, broke off or met a code beyond the table) are zero.
  // False on a corrupt table (overflow, or a bad first code after a clear).
  bool Decode(uint8_t* out, int64_t length);
  // The stream has ended: every further byte is zero.
  bool Ended() const { return ended_; }
  // Why it ended: at its end code, because the data ran out, or at a code
  // beyond the table.
  enum class TStop { Running, EndCode, DataEnds, BadCode };
  TStop Stop() const { return stop_; }
  // Bytes decoded from the stream so far (not the zeros after its end).
  int64_t Produced() const { return produced_; }

 private:
  int ReadCode();
  bool AddEntry(int prefix, uint8_t c);
  void Emit(int code, uint8_t* out, int64_t& pos, int64_t length);

  const uint8_t* data_;
  int64_t size_;
  int64_t bytePos_ = 0;
  bool reverse_;
  uint64_t acc_ = 0;
  int accBits_ = 0;
  int width_ = 9;
  int nextFree_ = 258;
  int prev_ = -1;
  bool ended_ = false;
  TStop stop_ = TStop::Running;
  int64_t produced_ = 0;
  std::array<uint16_t, 4096> prefix_{};
  std::array<uint8_t, 4096> suffix_{};
  std::array<uint8_t, 4096> first_{};
  std::array<uint16_t, 4096> length_{};
  std::vector<uint8_t> pending_;
  size_t pendingPos_ = 0;
};

// One-shot helpers.
std::vector<uint8_t> LzwEncodeBuffer(const uint8_t* data, int64_t size);
// Decodes up to Expected bytes; false on a corrupt stream.
bool LzwDecodeBuffer(const uint8_t* data, int64_t size, int64_t expected,
                     std::vector<uint8_t>& out);

// Default coders installed in the global settings (TTiffLzwCompressProc and
// TTiffLzwDecompressProc).
void TiffLzwCompress(const uint8_t* data, int32_t length, TPxStream& output,
                     std::unique_ptr<TLzwCoderState>& state);
const uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataLength, int32_t length,
                                 std::unique_ptr<TLzwCoderState>& state, int32_t fillOrder);

}  // namespace ardenvale::tiff
