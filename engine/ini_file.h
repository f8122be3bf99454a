#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ardenvale::engine {

// INI text with Windows INI rules: section and key names compare without
// case, the first "=" splits key and value, order of sections and keys is
// kept so a rewritten file stays readable. Text is UTF-8.
class TIniFile {
 public:
  TIniFile() = default;
  // Parses Text; lines outside any section are ignored.
  static TIniFile FromText(const std::string& text);
  // Loads a file; a missing or unreadable file gives an empty INI.
  static TIniFile Load(const std::string& path);
  // Writes the whole file; false when it cannot be written. The file is
  // replaced only when the new content is complete.
  bool Save(const std::string& path) const;
  std::string ToText() const;

  bool HasSection(const std::string& section) const;
  bool HasKey(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal integer; Def when missing or not a number.
  int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
  // Any non-zero number reads as true; Def when missing or not a number.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int64_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // The keys of a section in file order, and the raw lines of it (key=value).
  std::vector<std::string> SectionKeys(const std::string& section) const;
  struct Line {
    std::string key;
    std::string value;
  };
  std::vector<Line> SectionLines(const std::string& section) const;
  std::vector<std::string> Sections() const;
  void EraseSection(const std::string& section);

 private:
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* Find(const std::string& name) const;
  Section& FindOrAdd(const std::string& name);
  std::vector<Section> sections_;
};

// Parses a whole decimal integer (optional sign, surrounding blanks allowed).
bool ParseInteger(const std::string& text, int64_t& value);
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);

}  // namespace ardenvale::engine
