#pragma once

// LibRaw's view of a TPxStream, so that identifying a file reads only the
// parts LibRaw looks at instead of the whole file.

#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale::raw {

class TStreamDatastream final : public LibRaw_abstract_datastream {
 public:
  // Positions are relative to where Stream stands now.
  explicit TStreamDatastream(TPxStream& stream);

  int valid() override { return 1; }
  int read(void* buffer, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return pos_; }
  INT64 size() override { return size_; }
  int get_char() override;
  char* gets(char* text, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return pos_ >= size_; }
  // Only the decoders of a few exotic formats ask for these; identification
  // does not.
  void* make_jas_stream() override { return nullptr; }

 private:
  // Copies up to Count bytes at the position and moves past them.
  int64_t Take(uint8_t* out, int64_t count);
  bool Fill();

  TPxStream& stream_;
  int64_t base_ = 0;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
  int64_t bufferLength_ = 0;
};

}  // namespace ardenvale::raw
