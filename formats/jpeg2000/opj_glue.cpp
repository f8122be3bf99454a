/*
 * Ties OpenJPEG's C callbacks to this module's reader, write target and message store. Each
 * callback gets its object back through the void pointer that RouteMessages, MakeReadStream or
 * MakeWriteStream installed, so that object must live as long as the codec or stream is in use.
 * Messages only gather while the library runs; the caller turns them into a failure or warnings
 * afterwards. A short write also sets Failed, which lets the caller tell an I/O error from an
 * encoding error.
 */
#include "formats/jpeg2000/opj_glue.h"

#include <algorithm>
#include <cctype>

namespace ardenvale::j2k {

namespace {

// Null becomes an empty string, and the line break that OpenJPEG puts at the end of its messages
// is dropped.
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A text that trims to nothing leaves FirstError empty, so the next error can still fill it.
void OnError(const char* text, void* data) {
  auto* m = static_cast<TOpjMessages*>(data);
  if (m->FirstError.empty()) m->FirstError = Trimmed(text);
}

void OnWarning(const char* text, void* data) {
  auto* m = static_cast<TOpjMessages*>(data);
  // A damaged file can repeat one warning for every code-block.
  if (m->Warnings.size() < TIOStatus::kMaxWarnings) m->Warnings.push_back(Trimmed(text));
}

void OnInfo(const char*, void*) {}

// Word must be given in lower case, because only Text is lowered.
bool Contains(const std::string& text, const char* word) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

// The order decides mixed texts: "too short to allocate" is frTruncated, since the truncation
// words are tested before "allocate". The stem "truncat" matches both "truncated" and
// "truncation".
TIOFailure CategoryOf(const std::string& text) {
  if (Contains(text, "too short") || Contains(text, "end of stream") ||
      Contains(text, "not enough data") || Contains(text, "truncat") ||
      Contains(text, "premature") || Contains(text, "stream error"))
    return frTruncated;
  if (Contains(text, "allocate") || Contains(text, "memory")) return frOutOfMemory;
  return frCorrupt;
}

// OpenJPEG takes -1, not 0, as the end of the data, so a read that got nothing must become -1. A
// partial read returns its own count.
OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T count, void* data) {
  auto* r = static_cast<TByteReader*>(data);
  const int64_t n = r->Some(buffer, static_cast<int64_t>(count));
  return n > 0 ? static_cast<OPJ_SIZE_T>(n) : static_cast<OPJ_SIZE_T>(-1);
}

// A skip past the end parks the reader at the end and still reports -1: at 90 of 100 bytes, a skip
// of 20 moves to 100 and fails. A target below 0 fails without moving.
OPJ_OFF_T ReadSkipFn(OPJ_OFF_T count, void* data) {
  auto* r = static_cast<TByteReader*>(data);
  const int64_t target = r->Position() + count;
  if (target < 0) return -1;
  r->Seek(std::min<int64_t>(target, r->Size()));
  return target <= r->Size() ? count : -1;
}

OPJ_BOOL ReadSeekFn(OPJ_OFF_T position, void* data) {
  return static_cast<TByteReader*>(data)->Seek(position) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T count, void* data) {
  auto* t = static_cast<TWriteTarget*>(data);
  const auto want = static_cast<int64_t>(count);
  if (t->Stream->Write(buffer, want) != want) {
    t->Failed = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return count;
}

OPJ_OFF_T WriteSkipFn(OPJ_OFF_T count, void* data) {
  auto* t = static_cast<TWriteTarget*>(data);
  const int64_t target = t->Stream->Position() + count;
  if (target < t->Base) return -1;
  t->Stream->Seek(target);
  return count;
}

// The library counts from 0 at the start of its own output, so Base is added: with Base 100,
// position 20 is stream position 120. The JP2 encoder seeks back like this to fill in a box
// length.
OPJ_BOOL WriteSeekFn(OPJ_OFF_T position, void* data) {
  auto* t = static_cast<TWriteTarget*>(data);
  if (position < 0) return OPJ_FALSE;
  return t->Stream->Seek(t->Base + position) == t->Base + position ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

void RouteMessages(opj_codec_t* codec, TOpjMessages& messages) {
  opj_set_error_handler(codec, OnError, &messages);
  opj_set_warning_handler(codec, OnWarning, &messages);
  opj_set_info_handler(codec, OnInfo, &messages);
}

void FailWithMessages(const TOpjMessages& messages, TProgressRec& progress,
                      const std::string& fallback) {
  if (messages.FirstError.empty())
    progress.Fail(frCorrupt, fallback);
  else
    progress.Fail(CategoryOf(messages.FirstError), messages.FirstError);
}

void ForwardWarnings(const TOpjMessages& messages, TProgressRec& progress) {
  for (const std::string& w : messages.Warnings) progress.Warn(frCorrupt, w);
}

opj_stream_t* MakeReadStream(TByteReader& reader) {
  opj_stream_t* s = opj_stream_create(kStreamBuffer, OPJ_TRUE);
  if (!s) return nullptr;
  // With no free function given, destroying the stream leaves the reader to its owner.
  opj_stream_set_user_data(s, &reader, nullptr);
  opj_stream_set_user_data_length(s, static_cast<OPJ_UINT64>(reader.Size()));
  opj_stream_set_read_function(s, ReadFn);
  opj_stream_set_skip_function(s, ReadSkipFn);
  opj_stream_set_seek_function(s, ReadSeekFn);
  return s;
}

opj_stream_t* MakeWriteStream(TWriteTarget& target) {
  opj_stream_t* s = opj_stream_create(kStreamBuffer, OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &target, nullptr);
  opj_stream_set_write_function(s, WriteFn);
  opj_stream_set_skip_function(s, WriteSkipFn);
  opj_stream_set_seek_function(s, WriteSeekFn);
  return s;
}

}  // namespace ardenvale::j2k
