/*
 * Keeps the process-wide table of format codecs, keyed by file type, and the single JPEG EXIF
 * rewriter. Every access goes through Table() and holds its one mutex.
 */
#include "imaging/io/codec.h"

#include <map>
#include <mutex>

namespace ardenvale {

namespace {

struct CodecTable {
  std::mutex lock;
  std::map<int32_t, TFormatCodec> codecs;
  TJpegReplaceExifProc jpegExifRewriter = nullptr;
};

CodecTable& Table() {
  // Built on first use, so modules may register even during static initialisation.
  static CodecTable table;
  return table;
}

}  // namespace

void RegisterCodec(const TFormatCodec& codec) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  t.codecs[codec.FileType] = codec;
}

const TFormatCodec* FindCodec(int32_t fileType) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  const auto it = t.codecs.find(fileType);
  // The pointer outlives the lock: map entries do not move when others are added, so it stays
  // valid until UnregisterCodec removes this type.
  return it == t.codecs.end() ? nullptr : &it->second;
}

void UnregisterCodec(int32_t fileType) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  t.codecs.erase(fileType);
}

void RegisterJpegExifRewriter(TJpegReplaceExifProc proc) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  t.jpegExifRewriter = proc;
}

TJpegReplaceExifProc JpegExifRewriter() {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  return t.jpegExifRewriter;
}

}  // namespace ardenvale
