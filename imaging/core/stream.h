#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ardenvale {

// Seekable byte stream: the one I/O abstraction of readers and writers.
// Read and Write return the number of bytes moved; neither throws for a short
// read at the end of the data.
class TPxStream {
 public:
  virtual ~TPxStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves to an absolute position and returns it; positions past the end are
  // allowed (a later write extends the stream).
  virtual int64_t Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;

  int64_t Remaining() const {
    const int64_t r = Size() - Position();
    return r > 0 ? r : 0;
  }
  bool WriteAll(const void* buffer, int64_t count) { return Write(buffer, count) == count; }
  bool ReadAll(void* buffer, int64_t count) { return Read(buffer, count) == count; }
};

// Memory-backed stream; owns its bytes.
class TPxMemoryStream final : public TPxStream {
 public:
  TPxMemoryStream() = default;
  explicit TPxMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t position) override;
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// Read-only view of bytes owned elsewhere.
class TPxSpanStream final : public TPxStream {
 public:
  TPxSpanStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t position) override;
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Forwards every call to another stream and remembers whether any write came
// up short, for writers whose coders do not report write errors themselves.
class TPxCheckedStream final : public TPxStream {
 public:
  explicit TPxCheckedStream(TPxStream& target) : target_(target) {}
  int64_t Read(void* buffer, int64_t count) override { return target_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = target_.Write(buffer, count);
    if (n != count) failed_ = true;
    return n;
  }
  int64_t Seek(int64_t position) override { return target_.Seek(position); }
  int64_t Position() const override { return target_.Position(); }
  int64_t Size() const override { return target_.Size(); }
  bool Failed() const { return failed_; }

 private:
  TPxStream& target_;
  bool failed_ = false;
};

// Buffered file stream. Open failures raise EFOpenError / EFCreateError with
// the messages "Cannot open file \"%s\". %s" and "Cannot create file \"%s\". %s".
class TPxFileStream final : public TPxStream {
 public:
  enum class Mode { Read, Create, ReadWrite };
  TPxFileStream(const std::string& path, Mode mode);
  ~TPxFileStream() override;
  TPxFileStream(const TPxFileStream&) = delete;
  TPxFileStream& operator=(const TPxFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t position) override;
  int64_t Position() const override;
  int64_t Size() const override;
  // Flushes and reports whether every write reached the file.
  bool Flush();
  const std::string& Path() const { return path_; }
  // The system's error number of the first write that did not reach the
  // file, 0 when every write did.
  int WriteErrno() const { return writeError_ ? (writeErrno_ ? writeErrno_ : EIO) : 0; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool writeError_ = false;
  int writeErrno_ = 0;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace ardenvale
