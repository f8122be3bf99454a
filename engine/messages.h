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

}  // namespace ardenvale::engine
