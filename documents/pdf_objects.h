#pragma once

// The objects a PDF document is built from. Each knows its object number (0
// for a direct object) and where it was last written, and writes itself in
// PDF syntax. Containers own their elements; a container refers to a numbered
// object through a TPxPDFRefObject, since numbered objects belong to the
// builder's object list.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale::pdf {

// The stream objects are written to; remembers whether a write came up short.
class TPdfOutput {
 public:
  explicit TPdfOutput(TPxStream& stream) : stream_(stream) {}
  void Text(std::string_view text) { Bytes(text.data(), static_cast<int64_t>(text.size())); }
  void Bytes(const void* data, int64_t count);
  int64_t Position() const { return stream_.Position(); }
  TPxStream& Stream() { return stream_; }
  bool Failed() const { return failed_; }
  void SetFailed() { failed_ = true; }

 private:
  TPxStream& stream_;
  bool failed_ = false;
};

class TPxPDFObject {
 public:
  virtual ~TPxPDFObject() = default;
  // Records the position, then writes the object's own syntax.
  void WriteTo(TPdfOutput& out) {
    Position = out.Position();
    Write(out);
  }

  int32_t Number = 0;
  int64_t Position = -1;

 protected:
  virtual void Write(TPdfOutput& out) = 0;
};

using TPdfObjectPtr = std::unique_ptr<TPxPDFObject>;

class TPxPDFRefObject final : public TPxPDFObject {
 public:
  explicit TPxPDFRefObject(int32_t target) : Target(target) {}
  int32_t Target;

 protected:
  void Write(TPdfOutput& out) override;
};

class TPxPDFIntegerObject final : public TPxPDFObject {
 public:
  explicit TPxPDFIntegerObject(int64_t value) : Value(value) {}
  int64_t Value;

 protected:
  void Write(TPdfOutput& out) override;
};

// Written as an integer when it has no fraction, else with two decimals.
class TPxPDFRealObject final : public TPxPDFObject {
 public:
  explicit TPxPDFRealObject(double value) : Value(value) {}
  double Value;

 protected:
  void Write(TPdfOutput& out) override;
};

class TPxPDFBooleanObject final : public TPxPDFObject {
 public:
  explicit TPxPDFBooleanObject(bool value) : Value(value) {}
  bool Value;

 protected:
  void Write(TPdfOutput& out) override;
};

// Text held as UTF-8. Plain ASCII is written as a literal string with its
// special characters escaped; other text as a UTF-16BE hexadecimal string
// with a byte-order mark, the form PDF readers take for Unicode text.
class TPxPDFStringObject final : public TPxPDFObject {
 public:
  explicit TPxPDFStringObject(std::string value) : Value(std::move(value)) {}
  std::string Value;

 protected:
  void Write(TPdfOutput& out) override;
};

class TPxPDFNameObject final : public TPxPDFObject {
 public:
  explicit TPxPDFNameObject(std::string value) : Value(std::move(value)) {}
  std::string Value;

 protected:
  void Write(TPdfOutput& out) override;
};

class TPxPDFArrayObject final : public TPxPDFObject {
 public:
  TPxPDFArrayObject& Add(TPdfObjectPtr item);
  std::vector<TPdfObjectPtr> Items;

 protected:
  void Write(TPdfOutput& out) override;
};

class TPxPDFDictionaryObject : public TPxPDFObject {
 public:
  // Replaces the value of an existing key in place, else appends.
  TPxPDFDictionaryObject& Set(const std::string& key, TPdfObjectPtr value);
  // Puts the key first (an existing entry of the key is dropped).
  TPxPDFDictionaryObject& Prepend(const std::string& key, TPdfObjectPtr value);
  TPxPDFObject* Find(const std::string& key) const;
  std::vector<std::pair<std::string, TPdfObjectPtr>> Entries;

 protected:
  void Write(TPdfOutput& out) override;
};

// A scratch file for stream data, in the global settings' temporary folder
// (the system's when that is empty). It has no name from the start, so it
// goes away with the object even when the program ends abnormally.
class TPdfTempFile final : public TPxStream {
 public:
  // Throws EFCreateError, whose reason names the file and the system's
  // error, when the file cannot be made.
  TPdfTempFile();
  ~TPdfTempFile() override;
  TPdfTempFile(const TPdfTempFile&) = delete;
  TPdfTempFile& operator=(const TPdfTempFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t position) override;
  int64_t Position() const override;
  int64_t Size() const override { return size_; }
  // The system's error number of the first short write, 0 when none.
  int WriteErrno() const { return writeErrno_; }

 private:
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
  int writeErrno_ = 0;
};

// A dictionary with data. The data is gathered in memory, or, after
// UseTempFile(), in a temporary file, so that a document of many large
// images holds only its object tree in memory.
class TPxPDFStreamObject final : public TPxPDFDictionaryObject {
 public:
  // Created with a Length entry, which writing fills with the byte count.
  TPxPDFStreamObject();
  // Moves the data gathered so far into a temporary file; later data goes
  // there too.
  void UseTempFile();
  TPxStream& Data() { return temp_ ? static_cast<TPxStream&>(*temp_) : memory_; }
  int64_t DataSize() const { return temp_ ? temp_->Size() : memory_.Size(); }
  void Append(std::string_view text) {
    Data().Write(text.data(), static_cast<int64_t>(text.size()));
  }
  // The system's error number of a short write to the temporary file.
  int DataWriteErrno() const { return temp_ ? temp_->WriteErrno() : 0; }

 protected:
  void Write(TPdfOutput& out) override;

 private:
  TPxMemoryStream memory_;
  std::unique_ptr<TPdfTempFile> temp_;
};

// Factories for the values of dictionaries and arrays.
inline TPdfObjectPtr Name(std::string name) {
  return std::make_unique<TPxPDFNameObject>(std::move(name));
}
inline TPdfObjectPtr Integer(int64_t value) {
  return std::make_unique<TPxPDFIntegerObject>(value);
}
inline TPdfObjectPtr Real(double value) {
  return std::make_unique<TPxPDFRealObject>(value);
}
inline TPdfObjectPtr Boolean(bool value) {
  return std::make_unique<TPxPDFBooleanObject>(value);
}
inline TPdfObjectPtr String(std::string text) {
  return std::make_unique<TPxPDFStringObject>(std::move(text));
}
inline TPdfObjectPtr Ref(int32_t number) {
  return std::make_unique<TPxPDFRefObject>(number);
}

}  // namespace ardenvale::pdf
