#pragma once

#include <map>
#include <string>

namespace ardenvale::engine {

class TIniFile;

// The message texts of a language: the "Messages" section of a language
// file over the built-in texts.
class TMessages {
 public:
  // Built-in texts only: the "Messages" section of the built-in language.
  TMessages();
  // Reads the "Messages" section of a language file; keys it lacks keep the
  // built-in text. A missing file leaves every text built in.
  void LoadFromLanguageFile(const std::string& path);
  // The text of Key; the key itself when it is unknown, so no box is empty.
  std::string Text(const std::string& key) const;
  void Set(const std::string& key, const std::string& text) { texts_[key] = text; }

 private:
  void Load(const TIniFile& language);

  std::map<std::string, std::string> texts_;
};

// Program folder: ARDENVALE_HOME when set, else the folder of the running
// executable. Ends without a separator.
std::string ProgramFolder();

// Where the program's files live. A program folder holds all of them (a
// build tree, or ARDENVALE_HOME); an installed program reads its language
// files and templates from the data folder and keeps the user's settings,
// folder history and caches in the user's configuration and cache folders.
struct TProgramFolders {
  std::string Data;    // "Languages", "Templates"
  std::string Config;  // "Convert.ini", "DPath.his"
  std::string Cache;   // "Temp" (watermark cache, composition, temporary files)
  bool Installed = false;
};
// Home: ARDENVALE_HOME (empty when unset); ExeFolder: the executable's
// folder; DataFromExe: the installed data folder relative to it; ConfigHome
// and CacheHome: the XDG base folders.
TProgramFolders ResolveProgramFolders(const std::string& home, const std::string& exeFolder,
                                      const std::string& dataFromExe, const std::string& configHome,
                                      const std::string& cacheHome);
// The same from the environment and the running executable.
TProgramFolders ProgramFolders();

}  // namespace ardenvale::engine
