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
  for (const auto& line : language.SectionLines("Messages"))
    if (!line.key.empty()) texts_[line.key] = line.value;
}

std::string TMessages::Text(const std::string& key) const {
  const auto it = texts_.find(key);
  return it == texts_.end() ? key : it->second;
}

std::string ProgramFolder() {
  if (const char* home = std::getenv("ARDENVALE_HOME"); home && *home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

}  // namespace ardenvale::engine
