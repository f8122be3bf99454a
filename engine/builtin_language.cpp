/*
 * Parses the embedded language text on first use and answers text lookups from that one shared,
 * read-only copy.
 */
#include "engine/builtin_language.h"

#include "engine/ini_file.h"

namespace ardenvale::engine {

const TIniFile& BuiltinLanguage() {
  static const TIniFile ini = TIniFile::FromText(std::string(BuiltinLanguageFile()));
  return ini;
}

std::string BuiltinText(const std::string& section, const std::string& key) {
  return BuiltinLanguage().ReadString(section, key, "");
}

}  // namespace ardenvale::engine
