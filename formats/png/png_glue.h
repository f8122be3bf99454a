#pragma once

// The seam between libpng and our C++ code.
//
// libpng reports errors by longjmp. A longjmp that skips a C++ object with a
// destructor is undefined behaviour, so every libpng call that may fail runs
// inside PngTry: the setjmp frame and the step it calls hold only trivially
// destructible state, and our callbacks call png_error only outside any try
// block and with no live objects. Everything that owns memory (the libpng
// records, row buffers, the bitmap) lives in the caller's frame, above the
// setjmp, where the longjmp never reaches.

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imaging/core/progress.h"

namespace ardenvale {

class TPxStream;

// State shared with the libpng callbacks. Plain data only.
struct TPngContext {
  TPxStream* stream = nullptr;
  bool ioFailed = false;  // a short read, or a stream that took fewer bytes
  bool failed = false;    // libpng called the error function
  char message[160] = {};
  // libpng's warnings (damage it read around), each text once.
  static constexpr int kMaxWarnings = 8;
  char warnings[kMaxWarnings][160] = {};
  int warningCount = 0;
  // Blocks above this size (0: no limit) are refused unless the rest of the
  // stream could fill them. libpng reserves and clears a chunk's whole
  // declared length before reading it, and only warns about lengths above
  // its own chunk limit, so a short file could otherwise make it clear
  // gigabytes.
  png_alloc_size_t allocationLimit = 0;
};
static_assert(std::is_trivially_destructible_v<TPngContext>);

[[noreturn]] void PngErrorFn(png_structp png, png_const_charp message);
void PngWarningFn(png_structp png, png_const_charp message);
void PngReadFn(png_structp png, png_bytep data, size_t length);
void PngWriteFn(png_structp png, png_bytep data, size_t length);
void PngFlushFn(png_structp png);

// The libpng message that a reader may tolerate.
bool IsExtraCompressedData(const TPngContext& context);

// The failure category of the error in Context: the stream ending is
// truncation, the size limits are too large, running out of memory is that,
// and everything else is corrupt data.
TIOFailure PngFailureCategory(const TPngContext& context);

// Runs Step (a lambda that only calls libpng on plain data); false when libpng
// raised an error, whose message is then in the context.
template <class Step>
bool PngTry(png_structp png, Step&& step) {
  static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Step>>,
                "a step must not own anything that a longjmp could skip");
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

// Owners of the libpng records; they live outside every PngTry frame.
class TPngReadHandle {
 public:
  explicit TPngReadHandle(TPngContext& context);
  ~TPngReadHandle();
  TPngReadHandle(const TPngReadHandle&) = delete;
  TPngReadHandle& operator=(const TPngReadHandle&) = delete;
  bool Ok() const { return png != nullptr && info != nullptr && endInfo != nullptr; }

  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
};

class TPngWriteHandle {
 public:
  explicit TPngWriteHandle(TPngContext& context);
  ~TPngWriteHandle();
  TPngWriteHandle(const TPngWriteHandle&) = delete;
  TPngWriteHandle& operator=(const TPngWriteHandle&) = delete;
  bool Ok() const { return png != nullptr && info != nullptr; }

  png_structp png = nullptr;
  png_infop info = nullptr;
};

}  // namespace ardenvale
