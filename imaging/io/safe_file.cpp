/*
 * Writes output to a uniquely named temporary file beside the target and renames it over the
 * target on commit. The constructor resolves a symbolic link, checks the target, creates the
 * temporary file and opens the stream on it; callers write through that stream and then commit.
 * Until the rename succeeds, the destructor and the temporary-file table both count the file as
 * unfinished, so it can be removed.
 */
#include "imaging/io/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "imaging/core/types.h"
#include "imaging/io/temp_files.h"

namespace ardenvale {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowCreateError(const std::string& target, int error) {
  const std::string reason = std::strerror(error);
  throw EFCreateError("Cannot create file \"" + target + "\". " + reason, reason);
}

std::string RandomSuffix() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::string s(8, '0');
  for (char& c : s) c = kDigits[pick(engine)];
  return s;
}

// Creates a new, empty file beside Real; returns its path.
std::string CreateTempSibling(const std::string& target, const fs::path& real, mode_t keepMode,
                              bool haveMode) {
  const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name.append(real.filename().string()).append(".").append(RandomSuffix()).append(".tmp");
    const fs::path candidate = folder / name;
    // Remembered before it exists, so a signal never leaves it behind.
    RememberTempFile(candidate.string());
    // O_EXCL refuses a name already in use, so another file is never truncated; EEXIST leads to a
    // fresh suffix, other errors end the search.
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      ForgetTempFile(candidate.string());
      if (error == EEXIST) continue;
      ThrowCreateError(target, error);
    }
    // The replacement keeps the permissions of the file it replaces.
    if (haveMode) (void)::fchmod(fd, keepMode);
    ::close(fd);
    return candidate.string();
  }
  ThrowCreateError(target, EEXIST);
}

}  // namespace

TPxSafeFileWriter::TPxSafeFileWriter(const std::string& target) : target_(target) {
  if (target.empty()) ThrowCreateError(target, ENOENT);
  fs::path real = target;
  std::error_code ec;
  if (fs::is_symlink(real, ec)) {
    real = fs::weakly_canonical(real, ec);
    if (ec) ThrowCreateError(target, ec.value());
  }
  real_ = real.string();

  struct stat st {};
  const bool exists = ::stat(real_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) ThrowCreateError(target, EISDIR);
  // A rename needs write permission on the folder only, so without this test a read-only file
  // would be replaced.
  if (exists && ::access(real_.c_str(), W_OK) != 0) ThrowCreateError(target, errno);

  temp_ = CreateTempSibling(target, real, st.st_mode & 07777, exists);
  try {
    stream_ = std::make_unique<TPxFileStream>(temp_, TPxFileStream::Mode::Create);
  } catch (const EPxException&) {
    const int error = errno;
    std::remove(temp_.c_str());
    ForgetTempFile(temp_);
    ThrowCreateError(target, error ? error : EIO);
  }
}

TPxSafeFileWriter::~TPxSafeFileWriter() {
  if (committed_) return;
  // The stream is closed before its file is removed.
  stream_.reset();
  std::remove(temp_.c_str());
  ForgetTempFile(temp_);
}

bool TPxSafeFileWriter::Commit() {
  if (committed_) return true;
  const bool written = stream_->Flush();
  stream_.reset();
  if (!written) return false;
  // Both paths share a folder, so the rename replaces the target in one step. If it fails,
  // committed_ is still false and the destructor removes the temporary file.
  if (std::rename(temp_.c_str(), real_.c_str()) != 0) ThrowCreateError(target_, errno);
  ForgetTempFile(temp_);
  committed_ = true;
  return true;
}

}  // namespace ardenvale
