#include "imaging/core/file_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "imaging/core/types.h"

namespace ardenvale {

namespace {

std::string TempFolderOrDefault(const std::string& folder) {
  if (!folder.empty()) return folder;
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

std::string RandomTempName(const std::string& folder) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFF);
  char name[32];
  std::snprintf(name, sizeof name, "IMG-%08X.tmp", dist(rng));
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

TPxFileBuffer::TPxFileBuffer(const std::string& folder, int64_t size) : size_(size) {
  const std::string dir = TempFolderOrDefault(folder);
  // Drawn again while such a file exists; O_EXCL makes the check and the
  // creation one step.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    path_ = RandomTempName(dir);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw EPxException("Unable to create " + path_);
  // The file deletes itself: unlinked now, gone when the descriptor closes.
  ::unlink(path_.c_str());
  if (::ftruncate(fd_, size) != 0) {
    ::close(fd_);
    throw EPxException("Unable to create " + path_);
  }
  // Reserve the blocks now: a disk that fills up later would otherwise kill
  // the process with SIGBUS on the first write through the mapping.
  const int reserved = ::posix_fallocate(fd_, 0, size);
  if (reserved == ENOSPC || reserved == EFBIG) {
    ::close(fd_);
    throw EPxException("Unable to create " + path_);
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    ::close(fd_);
    throw EPxException("Unable to create " + path_);
  }
  data_ = static_cast<uint8_t*>(p);
}

TPxFileBuffer::~TPxFileBuffer() {
  if (data_) ::munmap(data_, static_cast<size_t>(size_));
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ardenvale
