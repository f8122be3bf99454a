#pragma once

#include <memory>
#include <string>

#include "imaging/core/stream.h"

namespace ardenvale {

// Writes a file through a temporary sibling in the same folder that replaces
// the target only on Commit, so a failed or aborted write never destroys an
// existing file. A symbolic link as target is followed: the file it points
// to is replaced, the link stays.
class TPxSafeFileWriter {
 public:
  // Throws EFCreateError "Cannot create file \"<Target>\". <reason>" when the
  // target cannot be written or the temporary file cannot be made.
  explicit TPxSafeFileWriter(const std::string& target);
  // Removes the temporary file unless committed.
  ~TPxSafeFileWriter();
  TPxSafeFileWriter(const TPxSafeFileWriter&) = delete;
  TPxSafeFileWriter& operator=(const TPxSafeFileWriter&) = delete;

  TPxFileStream& Stream() { return *stream_; }
  // Moves the written data over the target. False (target untouched) when a
  // write did not reach the file; EFCreateError when the rename fails.
  bool Commit();
  const std::string& TempPath() const { return temp_; }

 private:
  std::string target_;
  std::string real_;
  std::string temp_;
  std::unique_ptr<TPxFileStream> stream_;
  bool committed_ = false;
};

}  // namespace ardenvale
