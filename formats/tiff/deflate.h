#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale::tiff {

// One zlib stream (header and Adler-32) written to Out as rows arrive,
// through a 64 KiB buffer.
class TDeflateWriter {
 public:
  TDeflateWriter(TPxStream& out, int level);
  ~TDeflateWriter();
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;
  bool Write(const uint8_t* data, int64_t size);
  bool Finish();
  bool Failed() const { return failed_; }

 private:
  bool Pump(int flush);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  TPxStream& out_;
  bool failed_ = false;
  bool finished_ = false;
};

// zlib level for TiffZipLevel 0, 1, 2.
int ZipLevelFor(int tiffZipLevel);

// Inflates a zlib stream into Out (at most OutSize bytes); returns the bytes
// produced. Errors other than the end of the stream end the output early;
// Problem (when given) then receives zlib's message, or "the data ends" when
// the input ran out first. With Problem given, a stream that fills Out is
// also read to its checksum, whose mismatch is reported the same way.
int64_t InflateInto(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize,
                    std::string* problem = nullptr);

std::vector<uint8_t> DeflateBuffer(const uint8_t* data, int64_t size, int level);

}  // namespace ardenvale::tiff
