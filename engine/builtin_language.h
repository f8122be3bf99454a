#pragma once

#include <string>
#include <string_view>

namespace ardenvale::engine {

class TIniFile;

// The Chinese language file as it was when the program was built. Its
// "Messages" section gives the built-in message texts, every other section
// the texts a window is built with; nothing else in the program repeats them.
std::string_view BuiltinLanguageFile();

// BuiltinLanguageFile parsed once.
const TIniFile& BuiltinLanguage();

// The value of Key in Section of the built-in language; "" when it has none.
std::string BuiltinText(const std::string& section, const std::string& key);

}  // namespace ardenvale::engine
