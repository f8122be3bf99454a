#pragma once

#include <cstdint>
#include <string>

namespace ardenvale {

// Temporary-file storage of a large image: a self-deleting file mapped into
// memory, so rows are reached by address like memory storage while the pages
// live on disk.
class TPxFileBuffer {
 public:
  // Creates the file in Folder (system temporary folder when empty) with the
  // name "IMG-XXXXXXXX.tmp". Throws EPxException "Unable to create <name>"
  // when the file cannot be made.
  TPxFileBuffer(const std::string& folder, int64_t size);
  ~TPxFileBuffer();
  TPxFileBuffer(const TPxFileBuffer&) = delete;
  TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

  uint8_t* Data() const { return data_; }
  int64_t Size() const { return size_; }
  // Path the file had before it was unlinked (for diagnostics and tests).
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace ardenvale
