/*
 * Keeps message texts in a map that is filled from the built-in language and then overlaid by a
 * language file, and works out which folders the program reads and writes. ProgramFolders gathers
 * the environment variables and the executable's folder and hands them to ResolveProgramFolders,
 * which decides from its arguments and from the Languages folders it finds on disk.
 */
#include "engine/messages.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/builtin_language.h"
#include "engine/ini_file.h"

namespace ardenvale::engine {

TMessages::TMessages() {
  Load(BuiltinLanguage());
}

void TMessages::LoadFromLanguageFile(const std::string& path) {
  Load(TIniFile::Load(path));
}

void TMessages::Load(const TIniFile& language) {
  // SectionLines keeps duplicates, so the last line of a repeated key wins here, while ReadString
  // would return the first. The map also tells keys apart by case.
  for (const auto& line : language.SectionLines("Messages"))
    if (!line.key.empty()) texts_[line.key] = line.value;
}

std::string TMessages::Text(const std::string& key) const {
  const auto it = texts_.find(key);
  return it == texts_.end() ? key : it->second;
}

namespace {

// The length test keeps the root "/" whole; "/opt/x//" becomes "/opt/x".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

// An XDG base folder: the variable when it holds an absolute path, else
// Fallback below the home folder.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return WithoutTrailingSlash(v);
  const char* home = std::getenv("HOME");
  return WithoutTrailingSlash(home && *home ? home : "/tmp") + "/" + fallback;
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string ProgramFolder() {
  if (const char* home = std::getenv("ARDENVALE_HOME"); home && *home)
    return WithoutTrailingSlash(home);
  return ExecutableFolder();
}

TProgramFolders ResolveProgramFolders(const std::string& home, const std::string& exeFolder,
                                      const std::string& dataFromExe, const std::string& configHome,
                                      const std::string& cacheHome) {
  auto all = [](const std::string& folder) {
    const std::string f = WithoutTrailingSlash(folder);
    return TProgramFolders{f, f, f, false};
  };
  if (!home.empty()) return all(home);
  // A folder with its language files beside the executable (a build tree,
  // an unpacked copy) keeps everything there.
  if (IsFolder(exeFolder + "/Languages") || dataFromExe.empty()) return all(exeFolder);
  // Resolves ".." in the text alone, without following links: "/usr/bin" with "../share/x" gives
  // "/usr/share/x".
  const std::string data =
      std::filesystem::path(exeFolder + "/" + dataFromExe).lexically_normal().string();
  // Without language files there, the executable's folder serves for everything, so Installed is
  // true only after this folder has been found.
  if (!IsFolder(data + "/Languages")) return all(exeFolder);
  return {WithoutTrailingSlash(data), WithoutTrailingSlash(configHome) + "/ardenvale",
          WithoutTrailingSlash(cacheHome) + "/ardenvale", true};
}

TProgramFolders ProgramFolders() {
  const char* home = std::getenv("ARDENVALE_HOME");
#ifdef ARDENVALE_DATA_FROM_BIN
  const std::string dataFromExe = ARDENVALE_DATA_FROM_BIN;
#else
  const std::string dataFromExe;
#endif
  // getenv returns null for an unset variable, and a std::string cannot be built from null; empty
  // stands for unset.
  return ResolveProgramFolders(home ? home : "", ExecutableFolder(), dataFromExe,
                               XdgFolder("XDG_CONFIG_HOME", ".config"),
                               XdgFolder("XDG_CACHE_HOME", ".cache"));
}

}  // namespace ardenvale::engine
