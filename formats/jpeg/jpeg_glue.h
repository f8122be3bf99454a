#pragma once

// The seam between libjpeg and our C++ code.
//
// libjpeg reports fatal errors through the error manager's error_exit, which
// must not return. Ours records the message code, raises the abort flag and
// longjmps back into JpegTry. A longjmp that skips a C++ object with a
// destructor is undefined behaviour, so every library call that may fail runs
// as a step inside JpegTry: the setjmp frame and the step hold only trivially
// destructible state, and our managers' callbacks return normally (they
// never raise library errors and let no C++ exception out). Everything that
// owns memory (the library records, buffers, the bitmap) lives in the
// caller's frame, where the longjmp never reaches.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "imaging/core/progress.h"

namespace ardenvale {
class TPxStream;
}

namespace ardenvale::jpeg {

// Every stream transfer of the codec goes through buffers of this size.
inline constexpr size_t kJpegBufferSize = 65536;

struct TJpegErrorMgr {
  jpeg_error_mgr pub;  // first: the library sees only this part
  std::jmp_buf jump;
  bool* aborting;
  int32_t warnings;
  int32_t lastWarning;  // code of the last warning
  int32_t errorCode;    // code of the fatal error, -1 while there is none
  bool armed;           // inside JpegTry
  char message[JMSG_LENGTH_MAX];  // the library's text of the fatal error
  // Receives each warning with its code and text while the library works;
  // may be null. It must return normally and let no exception out.
  void (*onWarning)(void* context, int code, const char* text);
  void* warningContext;
};
static_assert(std::is_trivially_destructible_v<TJpegErrorMgr>);

struct TJpegSourceMgr {
  jpeg_source_mgr pub;
  TPxStream* stream;
  JOCTET* buffer;
  bool* aborting;
  bool nothingYet;  // no byte of the stream delivered so far
  bool ended;       // the stream ran dry and an EOI of our own was inserted
  int64_t start;    // stream position where the manager began
  int64_t fetched;  // bytes read from the stream
};
static_assert(std::is_trivially_destructible_v<TJpegSourceMgr>);

struct TJpegDestinationMgr {
  jpeg_destination_mgr pub;
  TPxStream* stream;
  JOCTET* buffer;
  bool* aborting;
  bool writeFailed;  // the stream took fewer bytes than it was given
};
static_assert(std::is_trivially_destructible_v<TJpegDestinationMgr>);

// Runs Step (a lambda that only calls the library on plain data); false when
// the library raised a fatal error. Kept out of line so that the setjmp
// frame is this small function and never the caller's.
template <class Step>
[[gnu::noinline]] bool JpegTry(TJpegErrorMgr& err, Step&& step) {
  static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Step>>,
                "a step must not own anything that a longjmp could skip");
  err.armed = true;
  if (setjmp(err.jump)) {
    err.armed = false;
    return false;
  }
  step();
  err.armed = false;
  return true;
}

void InitErrorMgr(TJpegErrorMgr& err, bool& aborting);
// Warning count and last code back to zero.
void ResetWarnings(TJpegErrorMgr& err);

// The failure category of a library message code: variants the library
// cannot decode are unsupported, its memory and size limits have their own
// categories, everything else is corrupt data.
TIOFailure JpegFailureCategory(int code);
// The category of a warning: the inserted end of the data is truncation,
// anything else corrupt data.
TIOFailure JpegWarningCategory(int code);
// The text of the fatal error the manager holds ("the JPEG library failed"
// when there is none).
std::string JpegErrorText(const TJpegErrorMgr& err);

// The decompressor record with its error and source managers and the 64 KiB
// input buffer. Destroying it releases the library's memory.
class TJpegDecompressor {
 public:
  explicit TJpegDecompressor(bool& aborting);
  ~TJpegDecompressor();
  TJpegDecompressor(const TJpegDecompressor&) = delete;
  TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

  // Creates the library record; false on a library error.
  bool Create();
  // Reads from Stream from its current position on (also to switch from a
  // tables stream to the image stream).
  void AttachSource(TPxStream& stream);
  // Bytes the library has consumed from the attached stream.
  int64_t Consumed() const;

  jpeg_decompress_struct info{};
  TJpegErrorMgr err{};
  TJpegSourceMgr src{};

 private:
  std::unique_ptr<JOCTET[]> buffer_;
};

class TJpegCompressor {
 public:
  TJpegCompressor(bool& aborting, TPxStream& stream);
  ~TJpegCompressor();
  TJpegCompressor(const TJpegCompressor&) = delete;
  TJpegCompressor& operator=(const TJpegCompressor&) = delete;

  // Creates the library record and attaches the destination; false on a
  // library error.
  bool Create();

  jpeg_compress_struct info{};
  TJpegErrorMgr err{};
  TJpegDestinationMgr dest{};

 private:
  std::unique_ptr<JOCTET[]> buffer_;
};

}  // namespace ardenvale::jpeg
