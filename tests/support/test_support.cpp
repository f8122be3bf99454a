/*
 * Provides temporary folders, whole-file transfer and shell runs on top of POSIX calls. HaveTool
 * goes through RunTool to RunStatus, where ExitStatus turns the raw wait status into an exit code
 * or -1.
 */
#include "tests/support/test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ardenvale::test {

TTempDir::TTempDir() {
  // mkdtemp picks a name no other test process holds, even in parallel runs.
  std::string pattern = (std::filesystem::temp_directory_path() / "ardenvale-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TTempDir::~TTempDir() {
  // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

namespace {

int ExitStatus(int status) {
  // Both system and pclose return an encoded wait status: on Linux, exit code 3 arrives as 768 and
  // is unpacked to 3.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunStatus(const std::string& commandLine, std::string* output) {
  // The parentheses make the redirection cover the whole line, so with "a; b" the output of both
  // commands is dropped.
  if (!output) return ExitStatus(std::system(("( " + commandLine + " ) >/dev/null 2>&1").c_str()));
  output->clear();
  std::FILE* pipe = popen(("( " + commandLine + " ) 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  return ExitStatus(pclose(pipe));
}

bool RunTool(const std::string& commandLine) {
  return RunStatus(commandLine) == 0;
}

bool HaveTool(const std::string& name) {
  return RunTool("command -v " + name);
}

}  // namespace ardenvale::test
