/*
 * Implements the memory, span and file streams behind TPxStream, plus a whole-file reader. The
 * memory and span streams keep their own position and copy with memcpy, while the file stream
 * leaves position and buffering to the C library's FILE. Files opened for reading pass through
 * OpenRegularFileForReading, whose exception reaches the caller of the TPxFileStream constructor
 * but becomes false in ReadWholeFile. Write errors of a file stream stay recorded until it is
 * destroyed, and Flush reports them.
 */
#include "imaging/core/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/core/types.h"

namespace ardenvale {

int64_t TPxMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TPxMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  // After a seek past the end, resize fills the gap with zeros: with 4 bytes held and position 10,
  // writing 2 bytes gives size 12 and zeros in bytes 4 to 9.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int64_t TPxMemoryStream::Seek(int64_t position) {
  // Only negative positions are clamped; past the end, Read returns 0 until a write has extended
  // the data.
  pos_ = std::max<int64_t>(0, position);
  return pos_;
}

int64_t TPxSpanStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TPxSpanStream::Seek(int64_t position) {
  pos_ = std::max<int64_t>(0, position);
  return pos_;
}

namespace {

[[noreturn]] void ThrowOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + reason, reason);
}

// Opens a file for reading without ever waiting: a FIFO or device named like
// an image would otherwise block the open or the first read for ever. Only
// regular files are accepted.
std::FILE* OpenRegularFileForReading(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once even with no writer, so the type check below
  // gets its chance to reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowOpenError(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    ThrowOpenError(path, std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowOpenError(path, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag was needed only for the open; later reads use ordinary blocking mode.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the FILE owns the descriptor and fclose closes both; until then each error path
  // must close it itself.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    ThrowOpenError(path, std::strerror(error));
  }
  return file;
}

}  // namespace

TPxFileStream::TPxFileStream(const std::string& path, Mode mode) : path_(path) {
  if (mode == Mode::Read) {
    file_ = OpenRegularFileForReading(path);
    return;
  }
  // "w+b" creates the file or empties an existing one; "r+b" keeps the content and fails if the
  // file is missing.
  file_ = std::fopen(path.c_str(), mode == Mode::Create ? "w+b" : "r+b");
  if (!file_) {
    const std::string reason = std::strerror(errno);
    if (mode == Mode::Create)
      throw EFCreateError("Cannot create file \"" + path + "\". " + reason, reason);
    ThrowOpenError(path, reason);
  }
}

TPxFileStream::~TPxFileStream() {
  if (file_) std::fclose(file_);
}

// On a stream open for both directions, C requires a Seek or Flush between a write and a following
// read.
int64_t TPxFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TPxFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto n = static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  // Only the first short write records its errno, so later failures do not hide the original
  // cause.
  if (n != count && !writeError_) {
    writeError_ = true;
    writeErrno_ = errno;
  }
  return n;
}

int64_t TPxFileStream::Seek(int64_t position) {
  if (position < 0) position = 0;
  // A failed seek returns the position the file really has, so callers can detect it by comparing.
  if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) return Position();
  return position;
}

int64_t TPxFileStream::Position() const {
  return std::ftell(file_);
}

int64_t TPxFileStream::Size() const {
  // Measured by seeking to the end and back, so the caller's position is restored; the seek also
  // writes out buffered data, which the size then includes.
  const long here = std::ftell(file_);
  std::fseek(file_, 0, SEEK_END);
  const long end = std::ftell(file_);
  std::fseek(file_, here, SEEK_SET);
  return end;
}

bool TPxFileStream::Flush() {
  if (std::fflush(file_) != 0 && !writeError_) {
    writeError_ = true;
    writeErrno_ = errno;
  }
  // An earlier short write still gives false here, even when this flush succeeds.
  return !writeError_;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  std::FILE* f = nullptr;
  try {
    f = OpenRegularFileForReading(path);
  } catch (const EFOpenError&) {
    return false;
  }
  // Cleared only once the file is open: a failed open leaves the caller's data alone, while a
  // failed read leaves the bytes read so far.
  out.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace ardenvale
