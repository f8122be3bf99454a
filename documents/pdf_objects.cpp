/*
 * Turns a tree of PDF values into bytes. WriteTo notes an object's offset and hands over to its
 * virtual Write; containers call WriteTo on their children in turn, so output runs depth first
 * through one shared TPdfOutput, whose failure flag stays set once a write comes up short. Stream
 * data gathers in memory or in an unlinked scratch file, and its length is settled only when the
 * stream is written, so the data must be complete by then.
 */
#include "documents/pdf_objects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "documents/codecs.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/types.h"

namespace ardenvale::pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsPlainAscii(const std::string& s) {
  // The loop variable is unsigned because a signed char would hold bytes from 0x80 up as negative
  // numbers and never pass the test below.
  for (const unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// UTF-8 to code points; a malformed sequence gives U+FFFD for its first byte.
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> cps;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = -1;
    char32_t cp = 0;
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c < 0xF0) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c < 0xF5) {
      extra = 3;
      cp = c & 0x07u;
    }
    // Stays false for a byte that cannot start a sequence and for one cut off by the end of the
    // text, so neither the loop nor the kLeast lookup runs with extra at -1.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      ok = (n & 0xC0) == 0x80;
      cp = (cp << 6) | (n & 0x3Fu);
    }
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. E0 80 80 decodes to 0,
    // below the 0x800 a three-byte form must reach, so it gives three U+FFFD, one per byte.
    if (ok && (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      cps.push_back(cp);
      i += static_cast<size_t>(extra) + 1;
    } else {
      cps.push_back(0xFFFD);
      ++i;
    }
  }
  return cps;
}

void PutHexWord(std::string& out, uint32_t w) {
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(w >> shift) & 0xF]);
}

std::string Utf16HexString(const std::string& s) {
  std::string out = "<FEFF";
  for (char32_t cp : CodePoints(s)) {
    // Code points above the basic plane become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // whose top ten bits give D83D and low ten bits DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      PutHexWord(out, 0xD800 + static_cast<uint32_t>(cp >> 10));
      PutHexWord(out, 0xDC00 + static_cast<uint32_t>(cp & 0x3FF));
    } else {
      PutHexWord(out, static_cast<uint32_t>(cp));
    }
  }
  out.push_back('>');
  return out;
}

std::string LiteralString(const std::string& s) {
  std::string out = "(";
  for (const char c : s) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      // A raw carriage return inside a literal string would be read back as a line feed, so it has
      // to be escaped.
      case '\r':
        out += "\\r";
        break;
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back(')');
  return out;
}

// Characters a name must escape besides those outside "!".."~": the escape
// character itself and the delimiters, which would end the name.
bool NeedsEscapeInName(unsigned char c) {
  // This test must come first: strchr also matches the terminating zero, and here a zero byte has
  // already been answered.
  if (c < '!' || c > '~') return true;
  return std::strchr("#()<>[]{}/%", c) != nullptr;
}

std::string TempFolder() {
  const std::string& folder = PxGlobalSettings().TempFolder;
  if (!folder.empty()) return folder;
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

}  // namespace

// A failure does not stop later writes from reaching the stream; callers learn of it through
// Failed().
void TPdfOutput::Bytes(const void* data, int64_t count) {
  if (count > 0 && stream_.Write(data, count) != count) failed_ = true;
}

void TPxPDFRefObject::Write(TPdfOutput& out) {
  out.Text(std::to_string(Target) + " 0 R");
}

void TPxPDFIntegerObject::Write(TPdfOutput& out) {
  out.Text(std::to_string(Value));
}

void TPxPDFRealObject::Write(TPdfOutput& out) {
  // The bound lies just under 2^53, where doubles still hold each integer exactly, so the cast
  // neither overflows nor loses digits. Infinity and NaN have no PDF form and are written as zero.
  if (std::isfinite(Value) && Value == std::trunc(Value) && std::fabs(Value) < 9.0e15)
    out.Text(std::to_string(static_cast<int64_t>(Value)));
  else
    out.Text(documents::FormatFixed2(std::isfinite(Value) ? Value : 0.0));
}

void TPxPDFBooleanObject::Write(TPdfOutput& out) {
  out.Text(Value ? "true" : "false");
}

void TPxPDFStringObject::Write(TPdfOutput& out) {
  out.Text(IsPlainAscii(Value) ? LiteralString(Value) : Utf16HexString(Value));
}

// Value is held without the leading slash. "A B" comes out as /A#20B.
void TPxPDFNameObject::Write(TPdfOutput& out) {
  std::string s = "/";
  for (const char ch : Value) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscapeInName(c)) {
      s.push_back('#');
      s.push_back(kHex[c >> 4]);
      s.push_back(kHex[c & 0xF]);
    } else {
      s.push_back(ch);
    }
  }
  out.Text(s);
}

TPxPDFArrayObject& TPxPDFArrayObject::Add(TPdfObjectPtr item) {
  Items.push_back(std::move(item));
  return *this;
}

// Items must hold no null pointers, since each is dereferenced. The space after an element keeps
// neighbours such as 1 and 2 from running together.
void TPxPDFArrayObject::Write(TPdfOutput& out) {
  out.Text("[");
  for (const auto& item : Items) {
    item->WriteTo(out);
    out.Text(" ");
  }
  out.Text("]");
}

// Keys stay unique as long as entries go in through Set and Prepend. Replacing a value destroys
// the old one, so a pointer got earlier from Find for that key is no longer valid.
TPxPDFDictionaryObject& TPxPDFDictionaryObject::Set(const std::string& key, TPdfObjectPtr value) {
  for (auto& e : Entries)
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  Entries.emplace_back(key, std::move(value));
  return *this;
}

TPxPDFDictionaryObject& TPxPDFDictionaryObject::Prepend(const std::string& key,
                                                        TPdfObjectPtr value) {
  std::erase_if(Entries, [&key](const auto& e) { return e.first == key; });
  Entries.emplace(Entries.begin(), key, std::move(value));
  return *this;
}

// The dictionary keeps ownership of the result; null means the key is absent.
TPxPDFObject* TPxPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& e : Entries)
    if (e.first == key) return e.second.get();
  return nullptr;
}

void TPxPDFDictionaryObject::Write(TPdfOutput& out) {
  out.Text("<< ");
  for (const auto& [key, value] : Entries) {
    // Keys go through a temporary name object so that they get the same slash and escapes as name
    // values.
    TPxPDFNameObject(key).WriteTo(out);
    out.Text(" ");
    value->WriteTo(out);
    out.Text("\n");
  }
  out.Text(">>");
}

// --- temporary files

TPdfTempFile::TPdfTempFile() {
  // One generator per thread, so that no lock is needed.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFF);
  const std::filesystem::path folder = TempFolder();
  std::string path;
  int fd = -1;
  // O_EXCL makes the check for a free name and the creation one step.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "PDF-%08X.tmp", dist(rng));
    path = (folder / name).string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try; other errors, such as a missing folder,
    // would come back for each name.
    if (fd < 0 && errno != EEXIST) break;
  }
  auto fail = [&path](int error) {
    const std::string reason = "temporary file " + path + ": " + std::strerror(error);
    return EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error), reason);
  };
  if (fd < 0) throw fail(errno);
  ::unlink(path.c_str());
  file_ = ::fdopen(fd, "w+b");
  if (!file_) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    throw fail(error);
  }
}

TPdfTempFile::~TPdfTempFile() {
  if (file_) std::fclose(file_);
}

int64_t TPdfTempFile::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TPdfTempFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto n = static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  // Keeps the first error only; EIO stands in when errno is zero, so that a short write still
  // leaves a nonzero mark.
  if (n != count && writeErrno_ == 0) writeErrno_ = errno ? errno : EIO;
  // Overwriting earlier bytes must not shrink the size: writing 10 bytes at the start of a
  // 100-byte file leaves it at 100.
  size_ = std::max(size_, Position());
  return n;
}

// Returns the position actually in force, so a caller can detect a failed seek by comparing it
// with the one asked for.
int64_t TPdfTempFile::Seek(int64_t position) {
  if (::fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) return Position();
  return position;
}

int64_t TPdfTempFile::Position() const {
  return static_cast<int64_t>(::ftello(file_));
}

// --- streams

TPxPDFStreamObject::TPxPDFStreamObject() {
  Set("Length", Integer(0));
}

// A reference taken from Data() before this call still means the memory stream, whose contents are
// no longer written out; fetch it again afterwards.
void TPxPDFStreamObject::UseTempFile() {
  if (temp_) return;
  auto temp = std::make_unique<TPdfTempFile>();
  const auto& bytes = memory_.Data();
  temp->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  memory_.Clear();
  memory_.Data().shrink_to_fit();
  // Assigned last, so if creating the file throws, the object goes on using its data in memory.
  temp_ = std::move(temp);
}

void TPxPDFStreamObject::Write(TPdfOutput& out) {
  // Must precede the dictionary, which is written before the data. The line break ahead of
  // endstream is not counted.
  Set("Length", Integer(DataSize()));
  TPxPDFDictionaryObject::Write(out);
  out.Text("\nstream\n");
  if (temp_) {
    // Copied in pieces: an image's data never has to fit in memory at once.
    std::vector<uint8_t> buffer(std::min<int64_t>(temp_->Size(), int64_t{1} << 20) + 1);
    const int64_t end = temp_->Position();
    temp_->Seek(0);
    int64_t left = temp_->Size();
    while (left > 0) {
      const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
      const int64_t got = temp_->Read(buffer.data(), want);
      // Without this exit a read that yields nothing would loop forever; the output is marked
      // failed because Length already promised more bytes.
      if (got <= 0) {
        out.SetFailed();
        break;
      }
      out.Bytes(buffer.data(), got);
      left -= got;
    }
    // Puts the position back so that later appends continue where they left off; C also requires a
    // seek between reading and writing the same FILE.
    temp_->Seek(end);
  } else {
    out.Bytes(memory_.Data().data(), memory_.Size());
  }
  out.Text("\nendstream");
}

}  // namespace ardenvale::pdf
