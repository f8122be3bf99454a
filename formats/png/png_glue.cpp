/*
 * Connects libpng's error, warning, memory and stream callbacks to one TPngContext, and creates
 * and destroys the libpng records that use it. A failure is first noted in the context, then
 * png_longjmp returns control to the setjmp in PngTry, after which PngFailureCategory turns the
 * stored flag and text into a category. The context must outlive the handle, since libpng keeps
 * pointers to it.
 */
#include "formats/png/png_glue.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imaging/core/stream.h"

namespace ardenvale {

namespace {

TPngContext* ContextOfError(png_structp png) {
  return static_cast<TPngContext*>(png_get_error_ptr(png));
}
TPngContext* ContextOfIo(png_structp png) {
  return static_cast<TPngContext*>(png_get_io_ptr(png));
}

// A refused block makes libpng fail the read.
png_voidp PngMallocFn(png_structp png, png_alloc_size_t size) {
  const auto* c = static_cast<const TPngContext*>(png_get_mem_ptr(png));
  if (c && c->allocationLimit != 0 && size > c->allocationLimit) {
    // A chunk buffer is its length plus one byte.
    const int64_t left = c->stream ? c->stream->Remaining() : 0;
    // With 10,000,000 bytes left, a block of 10,000,001 passes and one of 10,000,002 is refused;
    // without a stream, left is 0.
    if (size > static_cast<png_alloc_size_t>(left) + 1) return nullptr;
  }
  return std::malloc(size);
}

void PngFreeFn(png_structp, png_voidp block) {
  std::free(block);
}

}  // namespace

void PngErrorFn(png_structp png, png_const_charp message) {
  if (TPngContext* c = ContextOfError(png)) {
    c->failed = true;
    std::strncpy(c->message, message ? message : "", sizeof c->message - 1);
    // strncpy leaves no terminator when the text fills the space it is given.
    c->message[sizeof c->message - 1] = '\0';
  }
  png_longjmp(png, 1);
}

void PngWarningFn(png_structp png, png_const_charp message) {
  TPngContext* c = ContextOfError(png);
  if (!c || !message) return;
  // Compares only the 159 characters a slot can hold, so a longer text still matches its own
  // shortened copy. A ninth different text is dropped.
  for (int i = 0; i < c->warningCount; ++i)
    if (std::strncmp(c->warnings[i], message, sizeof c->warnings[i] - 1) == 0) return;
  if (c->warningCount >= TPngContext::kMaxWarnings) return;
  char* slot = c->warnings[c->warningCount++];
  std::strncpy(slot, message, sizeof c->warnings[0] - 1);
  slot[sizeof c->warnings[0] - 1] = '\0';
}

void PngReadFn(png_structp png, png_bytep data, size_t length) {
  TPngContext* c = ContextOfIo(png);
  bool ok = false;
  try {
    ok = c->stream->ReadAll(data, static_cast<int64_t>(length));
  } catch (...) {
    // The exception ends here, because it must not unwind through libpng's C frames; ok carries
    // the result out of the handler.
    ok = false;
  }
  if (!ok) {
    // Set before png_error, which does not return.
    c->ioFailed = true;
    png_error(png, "Read error");
  }
}

void PngWriteFn(png_structp png, png_bytep data, size_t length) {
  TPngContext* c = ContextOfIo(png);
  // Once the stream has refused bytes the file is lost; the caller stops
  // after the current row, so later output is dropped rather than appended
  // out of place.
  if (c->ioFailed) return;
  try {
    c->ioFailed = !c->stream->WriteAll(data, static_cast<int64_t>(length));
  } catch (...) {
    c->ioFailed = true;
  }
}

void PngFlushFn(png_structp) {}

bool IsExtraCompressedData(const TPngContext& context) {
  return std::strcmp(context.message, "Extra compressed data") == 0;
}

TIOFailure PngFailureCategory(const TPngContext& context) {
  const std::string_view m = context.message;
  // ioFailed is tested first: the text is then just "Read error", which would otherwise fall
  // through to frCorrupt.
  if (context.ioFailed || m.find("Not enough image data") != m.npos) return frTruncated;
  if (m.find("exceeds user limit") != m.npos || m.find("too large") != m.npos) return frTooLarge;
  if (m.find("memory") != m.npos) return frOutOfMemory;
  return frCorrupt;
}

TPngReadHandle::TPngReadHandle(TPngContext& context) {
  png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, PngErrorFn, PngWarningFn,
                                 &context, PngMallocFn, PngFreeFn);
  if (!png) return;
  info = png_create_info_struct(png);
  endInfo = png_create_info_struct(png);
}

TPngReadHandle::~TPngReadHandle() {
  if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
}

// Uses libpng's default allocator, so allocationLimit has no effect on writing.
TPngWriteHandle::TPngWriteHandle(TPngContext& context) {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, PngErrorFn, PngWarningFn);
  if (!png) return;
  info = png_create_info_struct(png);
}

TPngWriteHandle::~TPngWriteHandle() {
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
}

}  // namespace ardenvale
