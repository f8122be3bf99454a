/*
 * Compresses data into one zlib stream piece by piece, and inflates such a stream into a buffer of
 * fixed size. Write and Finish both hand their input to Pump, which runs deflate and passes its
 * output on to the stream. Finish must come last, because deflate holds data back until then;
 * after it, or after a failure, Write refuses more.
 */
#include "formats/tiff/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ardenvale::tiff {

struct TDeflateWriter::Impl {
  z_stream z{};
  std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
  bool ok = false;
};

TDeflateWriter::TDeflateWriter(TPxStream& out, int level)
    : impl_(std::make_unique<Impl>()), out_(out) {
  impl_->ok = deflateInit(&impl_->z, level) == Z_OK;
  failed_ = !impl_->ok;
}

TDeflateWriter::~TDeflateWriter() {
  if (impl_->ok) deflateEnd(&impl_->z);
}

// Calls deflate until it has nothing more to give. Without Z_FINISH that is when the input is used
// up and the buffer has room left; a full buffer may mean that more output waits. Z_BUF_ERROR only
// means no progress and is not a failure here.
bool TDeflateWriter::Pump(int flush) {
  z_stream& z = impl_->z;
  for (;;) {
    z.next_out = impl_->buf.data();
    z.avail_out = static_cast<uInt>(impl_->buf.size());
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return false;
    const auto produced = static_cast<int64_t>(impl_->buf.size() - z.avail_out);
    if (produced > 0 && out_.Write(impl_->buf.data(), produced) != produced) return false;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return true;
    }
  }
}

bool TDeflateWriter::Write(const uint8_t* data, int64_t size) {
  if (failed_ || finished_) return false;
  while (size > 0) {
    // zlib counts input in a uInt, so sizes beyond that range go in several chunks.
    const auto chunk = static_cast<uInt>(std::min<int64_t>(size, UINT_MAX / 2));
    impl_->z.next_in = const_cast<Bytef*>(data);
    impl_->z.avail_in = chunk;
    if (!Pump(Z_NO_FLUSH)) {
      failed_ = true;
      return false;
    }
    data += chunk;
    size -= chunk;
  }
  return true;
}

bool TDeflateWriter::Finish() {
  if (failed_ || finished_) return !failed_;
  // Set before pumping, so a second call does not run deflate again but only reports the result.
  finished_ = true;
  impl_->z.next_in = nullptr;
  impl_->z.avail_in = 0;
  if (!Pump(Z_FINISH)) failed_ = true;
  return !failed_;
}

int ZipLevelFor(int tiffZipLevel) {
  switch (tiffZipLevel) {
    case 0:
      return 1;
    case 2:
      return 9;
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

int64_t InflateInto(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize,
                    std::string* problem) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    if (problem) *problem = "zlib cannot start";
    return 0;
  }
  int64_t produced = 0;
  int64_t consumed = 0;
  while (produced < outSize) {
    const auto inChunk = static_cast<uInt>(std::min<int64_t>(size - consumed, UINT_MAX / 2));
    const auto outChunk = static_cast<uInt>(std::min<int64_t>(outSize - produced, UINT_MAX / 2));
    z.next_in = const_cast<Bytef*>(data + consumed);
    z.avail_in = inChunk;
    z.next_out = out + produced;
    z.avail_out = outChunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    consumed += inChunk - z.avail_in;
    produced += outChunk - z.avail_out;
    // A stream that ends before outSize is no error: the shorter count is returned and problem
    // stays untouched.
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (problem) *problem = std::string("zlib: ") + (z.msg ? z.msg : zError(rc));
      break;
    }
    // No progress possible: the input ran out.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && consumed >= size && z.avail_out != 0)) {
      if (problem && produced < outSize) *problem = "the data ends";
      break;
    }
    if (produced == outSize && problem && consumed < size) {
      // Every byte wanted is there; the stream's end still holds its
      // checksum, which says whether they are the bytes that were coded.
      uint8_t spare[64];
      // Output goes to spare and is not counted, so the result stays outSize even when the
      // checksum is wrong; only problem tells.
      z.next_in = const_cast<Bytef*>(data + consumed);
      z.avail_in = static_cast<uInt>(std::min<int64_t>(size - consumed, UINT_MAX / 2));
      z.next_out = spare;
      z.avail_out = sizeof spare;
      const int end = inflate(&z, Z_NO_FLUSH);
      if (end != Z_OK && end != Z_STREAM_END && end != Z_BUF_ERROR)
        *problem = std::string("zlib: ") + (z.msg ? z.msg : zError(end));
    }
  }
  inflateEnd(&z);
  return produced;
}

// An empty input still gives a valid stream with header and checksum.
std::vector<uint8_t> DeflateBuffer(const uint8_t* data, int64_t size, int level) {
  TPxMemoryStream out;
  TDeflateWriter w(out, level);
  w.Write(data, size);
  w.Finish();
  return std::move(out.Data());
}

}  // namespace ardenvale::tiff
