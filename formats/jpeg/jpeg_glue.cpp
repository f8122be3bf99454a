/*
 * Connects libjpeg's C callbacks to the codec's streams and to one abort flag. A fatal library
 * error stores its code and text, raises the flag and longjmps into JpegTry, while a warning is
 * counted and handed to an optional callback. Input and output go through a 64 KiB buffer per
 * record, refilled or flushed when the library asks. Stream failures do not become library errors:
 * a failed read counts as the end of the data, and a refused write sets writeFailed and the flag.
 * Create has to succeed before a source is attached, since creating the library record clears its
 * source pointer.
 */
#include "formats/jpeg/jpeg_glue.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/jpeg/jpeg.h"
#include "imaging/core/stream.h"

namespace ardenvale::jpeg {

namespace {

TJpegErrorMgr* ErrorMgrOf(j_common_ptr info) {
  return reinterpret_cast<TJpegErrorMgr*>(info->err);
}

// The text is formatted before the jump because the message parameters sit in the library's error
// record, where a later message would overwrite them. JpegTry then returns false, and errorCode
// and message stay readable in the caller's frame.
[[noreturn]] void ErrorExit(j_common_ptr info) {
  TJpegErrorMgr* err = ErrorMgrOf(info);
  err->errorCode = err->pub.msg_code;
  err->pub.format_message(info, err->message);
  *err->aborting = true;
  // Every library call that can fail runs inside JpegTry; reaching this
  // outside one is a programming error with no safe way back.
  if (!err->armed) std::abort();
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
  TJpegErrorMgr* err = ErrorMgrOf(info);
  // libjpeg passes -1 for a corrupt-data warning and 0 or more for trace output.
  if (level != -1) return;  // trace messages
  ++err->warnings;
  err->lastWarning = err->pub.msg_code;
  if (err->onWarning) {
    char text[JMSG_LENGTH_MAX];
    err->pub.format_message(info, text);
    err->onWarning(err->warningContext, err->pub.msg_code, text);
  }
}

void OutputMessage(j_common_ptr) {}

// The library calls this when it starts on a new image, so warnings counted earlier, for instance
// from a tables stream, do not carry over.
void ResetErrorMgr(j_common_ptr info) {
  ResetWarnings(*ErrorMgrOf(info));
}

// --- source manager

TJpegSourceMgr* SourceOf(j_decompress_ptr info) {
  return reinterpret_cast<TJpegSourceMgr*>(info->src);
}

void InitSource(j_decompress_ptr) {}

// Exceptions stop here since they must not unwind through libjpeg's C frames. A failed read
// becomes 0, which FillInputBuffer treats as the end of the stream.
int64_t ReadSome(TPxStream& stream, JOCTET* buffer) {
  try {
    const int64_t n = stream.Read(buffer, static_cast<int64_t>(kJpegBufferSize));
    return n > 0 ? n : 0;
  } catch (...) {
    return 0;
  }
}

// Returns TRUE even at the end of the data, because FALSE would tell the library to suspend
// decoding.
boolean FillInputBuffer(j_decompress_ptr info) {
  TJpegSourceMgr* src = SourceOf(info);
  const int64_t n = ReadSome(*src->stream, src->buffer);
  if (n == 0) {
    // An empty stream is no JPEG at all; a truncated one ends with an EOI of
    // our own so that the library finishes with a warning.
    if (src->nothingYet) *src->aborting = true;
    src->ended = true;
    // EmitMessage returns for a warning, so control comes back here and the two EOI bytes are
    // still put in place.
    WARNMS(info, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->nothingYet = false;
  src->fetched += n;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  TJpegSourceMgr* src = SourceOf(info);
  auto remaining = static_cast<size_t>(count);
  // Skipping 100000 bytes with 30000 buffered leaves 70000, then 4464 after one full refill of
  // 65536, and the second refill is advanced by those 4464.
  while (remaining > src->pub.bytes_in_buffer) {
    remaining -= src->pub.bytes_in_buffer;
    FillInputBuffer(info);  // never suspends
    // A length that runs past the end: the inserted EOI is what comes next.
    if (src->ended) return;
  }
  src->pub.next_input_byte += remaining;
  src->pub.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// --- destination manager

TJpegDestinationMgr* DestinationOf(j_compress_ptr info) {
  return reinterpret_cast<TJpegDestinationMgr*>(info->dest);
}

// Once the stream has refused bytes the file is lost; the writer stops after
// the current row, so later output is dropped rather than appended out of
// place.
void Flush(TJpegDestinationMgr& dest, size_t count) {
  if (*dest.aborting || count == 0) return;
  bool ok = false;
  try {
    ok = dest.stream->WriteAll(dest.buffer, static_cast<int64_t>(count));
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    dest.writeFailed = true;
    *dest.aborting = true;
  }
}

void InitDestination(j_compress_ptr info) {
  TJpegDestinationMgr* dest = DestinationOf(info);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  TJpegDestinationMgr* dest = DestinationOf(info);
  // The library calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says at that moment.
  Flush(*dest, kJpegBufferSize);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  TJpegDestinationMgr* dest = DestinationOf(info);
  // Writes the partly filled tail: with 65000 bytes still free, 65536 - 65000 = 536 bytes go out.
  Flush(*dest, kJpegBufferSize - dest->pub.free_in_buffer);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegBufferSize;
}

// Replaces every printf conversion of a library message by "?".
std::string WithPlaceholders(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Steps over flags, width, precision and length modifiers to the conversion letter, which the
    // loop's own increment then passes. "%04x" and "%ld" each become one "?", and "%%" becomes
    // "%".
    ++p;
    while (*p && std::string_view("-+ #0123456789.lhzjt").find(*p) != std::string_view::npos) ++p;
    out += '?';
    if (!*p) break;
  }
  return out;
}

}  // namespace

void InitErrorMgr(TJpegErrorMgr& err, bool& aborting) {
  // jpeg_std_error fills in every callback with the library's default, so our own have to be set
  // after it.
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.reset_error_mgr = ResetErrorMgr;
  err.aborting = &aborting;
  err.warnings = 0;
  err.lastWarning = 0;
  err.errorCode = -1;
  err.armed = false;
  err.message[0] = '\0';
  err.onWarning = nullptr;
  err.warningContext = nullptr;
}

void ResetWarnings(TJpegErrorMgr& err) {
  err.warnings = 0;
  err.lastWarning = 0;
  err.pub.num_warnings = 0;
  err.pub.msg_code = 0;
}

TIOFailure JpegFailureCategory(int code) {
  switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
      return frUnsupported;
    case JERR_OUT_OF_MEMORY:
      return frOutOfMemory;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return frTooLarge;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return frTruncated;
    default:
      return frCorrupt;
  }
}

TIOFailure JpegWarningCategory(int code) {
  return code == JWRN_JPEG_EOF ? frTruncated : frCorrupt;
}

std::string JpegErrorText(const TJpegErrorMgr& err) {
  if (err.errorCode < 0 || err.message[0] == '\0') return "the JPEG library failed";
  return err.message;
}

std::string JpegMessageText(int code) {
  jpeg_error_mgr table;
  jpeg_std_error(&table);
  // The range test has to come before the table is indexed, and an entry inside the range may
  // still be null.
  if (code < 0 || code > table.last_jpeg_message || !table.jpeg_message_table[code])
    return "Corrupted";
  return WithPlaceholders(table.jpeg_message_table[code]);
}

// --- records

TJpegDecompressor::TJpegDecompressor(bool& aborting)
    : buffer_(std::make_unique<JOCTET[]>(kJpegBufferSize)) {
  InitErrorMgr(err, aborting);
  info.err = &err.pub;
  src.buffer = buffer_.get();
  src.aborting = &aborting;
}

TJpegDecompressor::~TJpegDecompressor() {
  // Safe also after a failed creation: the library checks its memory manager.
  jpeg_destroy_decompress(&info);
}

bool TJpegDecompressor::Create() {
  return JpegTry(err, [this] { jpeg_create_decompress(&info); });
}

void TJpegDecompressor::AttachSource(TPxStream& stream) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  // An empty buffer makes the library call FillInputBuffer for its first byte, so nothing left
  // over from an earlier stream is used.
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.stream = &stream;
  src.nothingYet = true;
  src.ended = false;
  src.start = stream.Position();
  src.fetched = 0;
  info.src = &src.pub;
}

int64_t TJpegDecompressor::Consumed() const {
  // Bytes still in the buffer were read but not used; an inserted EOI was
  // never in the stream.
  if (src.ended) return src.fetched;
  // With 65536 bytes fetched and 1536 still in the buffer, 64000 were consumed.
  const auto unused = static_cast<int64_t>(src.pub.bytes_in_buffer);
  return src.fetched > unused ? src.fetched - unused : 0;
}

TJpegCompressor::TJpegCompressor(bool& aborting, TPxStream& stream)
    : buffer_(std::make_unique<JOCTET[]>(kJpegBufferSize)) {
  InitErrorMgr(err, aborting);
  info.err = &err.pub;
  dest.stream = &stream;
  dest.buffer = buffer_.get();
  dest.aborting = &aborting;
  dest.writeFailed = false;
}

TJpegCompressor::~TJpegCompressor() {
  jpeg_destroy_compress(&info);
}

bool TJpegCompressor::Create() {
  // The destination is attached after creation because jpeg_create_compress zeroes the record and
  // keeps little more than the error manager pointer.
  if (!JpegTry(err, [this] { jpeg_create_compress(&info); })) return false;
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  info.dest = &dest.pub;
  return true;
}

}  // namespace ardenvale::jpeg
