/*
 * Holds INI text as an ordered vector of sections, each with an ordered vector of key and value
 * lines, and converts it from and to text. Parsing and writing reach a section through FindOrAdd,
 * reading goes through Find, and both give the first name that matches without case. The numeric
 * readers pass ReadString's result to ParseInteger, and the numeric writers format their value for
 * WriteString. Load and Save add file access around FromText and ToText.
 */
#include "engine/ini_file.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ardenvale::engine {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool ParseInteger(const std::string& text, int64_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    // Refuses before v * 10 + 9 could pass INT64_MAX. The test does not look at the digit, so the
    // largest magnitude accepted is 9223372036854775799.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (t[i] - '0');
  }
  // Reached on full success only, so the caller's variable keeps its value after a refusal.
  value = negative ? -v : v;
  return true;
}

TIniFile TIniFile::FromText(const std::string& text) {
  TIniFile ini;
  Section* current = nullptr;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      // A UTF-8 byte order mark is not part of the first line.
      if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      first = false;
    }
    // The value is later cut from the untrimmed line, so the carriage return of a CRLF file has to
    // go here or it would end every value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      // A repeated header continues the section already stored. Adding a section can move the
      // vector and leave the old pointer dangling, but current is replaced in the same statement.
      current = &ini.FindOrAdd(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the key is trimmed: " Name = a=b" is stored as "Name" and " a=b". A repeated key is
    // stored again, and ReadString returns the first.
    current->lines.push_back(Line{Trim(line.substr(0, eq)), line.substr(eq + 1)});
  }
  return ini;
}

TIniFile TIniFile::Load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return FromText(ss.str());
}

std::string TIniFile::ToText() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\n";
    for (const Line& l : s.lines) out += l.key + "=" + l.value + "\n";
    out += "\n";
  }
  return out;
}

bool TIniFile::Save(const std::string& path) const {
  namespace fs = std::filesystem;
  // The temporary file sits beside the target because a rename cannot cross file systems, and the
  // process id keeps two processes off the same name.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << ToText();
    // Flushing first makes a failed write, such as on a full disk, show in the stream state before
    // the old file is replaced.
    f.flush();
    if (!f) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

const TIniFile::Section* TIniFile::Find(const std::string& name) const {
  for (const Section& s : sections_)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

TIniFile::Section& TIniFile::FindOrAdd(const std::string& name) {
  for (Section& s : sections_)
    if (EqualsNoCase(s.name, name)) return s;
  // This may move the vector, so a reference or pointer from an earlier call must not be used
  // afterwards.
  sections_.push_back(Section{name, {}});
  return sections_.back();
}

bool TIniFile::HasSection(const std::string& section) const {
  return Find(section) != nullptr;
}

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (!s) return false;
  for (const Line& l : s->lines)
    if (EqualsNoCase(l.key, key)) return true;
  return false;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const Section* s = Find(section);
  if (!s) return def;
  for (const Line& l : s->lines)
    if (EqualsNoCase(l.key, key)) return l.value;
  return def;
}

int64_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int64_t def) const {
  int64_t v = 0;
  // Missing, empty and non-numeric text all fail ParseInteger, so each ends in def.
  return ParseInteger(ReadString(section, key, ""), v) ? v : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  int64_t v = 0;
  return ParseInteger(ReadString(section, key, ""), v) ? v != 0 : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  Section& s = FindOrAdd(section);
  for (Line& l : s.lines)
    if (EqualsNoCase(l.key, key)) {
      // The line keeps its place and the key its stored spelling; later duplicates are left alone.
      l.value = value;
      return;
    }
  s.lines.push_back(Line{key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> TIniFile::SectionKeys(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines) keys.push_back(l.key);
  return keys;
}

std::vector<TIniFile::Line> TIniFile::SectionLines(const std::string& section) const {
  const Section* s = Find(section);
  return s ? s->lines : std::vector<Line>{};
}

std::vector<std::string> TIniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

void TIniFile::EraseSection(const std::string& section) {
  std::erase_if(sections_, [&](const Section& s) { return EqualsNoCase(s.name, section); });
}

}  // namespace ardenvale::engine
