#pragma once

// What many test modules need around the code under test: a temporary
// folder, whole files in and out, and running an independent tool (an
// oracle such as ImageMagick, libtiff's tools or djpeg) through the shell.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ardenvale::test {

// A fresh folder below the system's temporary folder, removed with the
// object and everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The path of Name inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }
  // False when the folder could not be made.
  bool Valid() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
// True when every byte was written.
bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// S in single quotes, for a path on a shell command line.
std::string Quote(const std::string& s);

// Runs a shell command line and returns its exit status (-1 when it could
// not run or ended by a signal). Its output, standard output and standard
// error together, goes to Output when given, else nowhere.
int RunStatus(const std::string& commandLine, std::string* output = nullptr);
// RunStatus(CommandLine) == 0.
bool RunTool(const std::string& commandLine);
// Whether the shell finds command Name.
bool HaveTool(const std::string& name);

}  // namespace ardenvale::test
