#pragma once

// What every OpenJPEG call of this module needs: the library's streams over
// our byte reader (reading) and TPxStream (writing), its message callbacks
// turned into the failure reason and warnings, and owners that release its
// objects on every path.

#include <openjpeg.h>

#include <string>
#include <vector>

#include "imaging/core/byte_reader.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::j2k {

// The stream buffer the library reads and writes through.
constexpr OPJ_SIZE_T kStreamBuffer = 8192;

// Messages of one codec. OpenJPEG prints nothing of its own once these are
// installed.
struct TOpjMessages {
  std::string FirstError;
  std::vector<std::string> Warnings;
};

// Installs the three message callbacks of Codec, all writing to Messages.
void RouteMessages(opj_codec_t* codec, TOpjMessages& messages);

// Fails Progress with the library's first error (or Fallback when it gave
// none), in the category its text points to.
void FailWithMessages(const TOpjMessages& messages, TProgressRec& progress,
                      const std::string& fallback);
// Hands the library's warnings to Progress.
void ForwardWarnings(const TOpjMessages& messages, TProgressRec& progress);

struct TCodecOwner {
  opj_codec_t* codec = nullptr;
  ~TCodecOwner() {
    if (codec) opj_destroy_codec(codec);
  }
};

struct TStreamOwner {
  opj_stream_t* stream = nullptr;
  ~TStreamOwner() {
    if (stream) opj_stream_destroy(stream);
  }
};

struct TImageOwner {
  opj_image_t* image = nullptr;
  ~TImageOwner() {
    if (image) opj_image_destroy(image);
  }
};

// A read stream over Reader: positions are the reader's, and the library
// learns the data's length so it never asks beyond it.
opj_stream_t* MakeReadStream(TByteReader& reader);

// A write stream into Target from its current position. Failed is set when
// a write comes up short.
struct TWriteTarget {
  TPxStream* Stream = nullptr;
  int64_t Base = 0;
  bool Failed = false;
};
opj_stream_t* MakeWriteStream(TWriteTarget& target);

}  // namespace ardenvale::j2k
