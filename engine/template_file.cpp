/*
 * Packs conversion options and embedded files into one byte string of fixed-width fields, splits
 * such a string again, and moves it to and from disk. Saving goes through PackTemplate, which
 * refuses content the fields cannot hold; loading reads the whole file before UnpackTemplate walks
 * it front to back. The options travel as INI text, made by TemplateOptionsText and merged into
 * live options by ApplyTemplateOptions.
 */
#include "engine/template_file.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/ini_file.h"
#include "engine/option_table.h"

namespace ardenvale::engine {

namespace {

// Reading a whole file of this size or more is refused: two records of the
// largest length the format can state stay well below it.
constexpr int64_t kMaxTemplateFile = 256LL * 1024 * 1024;

// Value must have at most 8 digits, or the unsigned subtraction wraps; PackTemplate checks
// Packable first. 1234 gives "00001234".
std::string Digits(int64_t value) {
  std::string text = std::to_string(value);
  return std::string(kTemplateLengthWidth - text.size(), '0') + text;
}

bool Packable(const std::string& data) {
  return static_cast<int64_t>(data.size()) <= kTemplateMaxLength;
}

// A length field: a decimal number of at least 1.
bool ReadLength(std::string_view field, int64_t& value) {
  return ParseInteger(std::string(field), value) && value >= 1;
}

}  // namespace

std::optional<std::string> PackTemplate(const TTemplate& content) {
  if (content.OptionsIni.empty() || !Packable(content.OptionsIni)) return std::nullopt;
  std::string out = kTemplateSignature;
  out += Digits(static_cast<int64_t>(content.OptionsIni.size()));
  out += content.OptionsIni;
  for (const TTemplateFile& file : content.Files) {
    if (file.Name.empty() || file.Name.size() > kTemplateNameWidth || !Packable(file.Data))
      return std::nullopt;
    out += std::string(kTemplateNameWidth - file.Name.size(), ' ') + file.Name;
    out += Digits(static_cast<int64_t>(file.Data.size()));
    out += file.Data;
  }
  return out;
}

TTemplateResult UnpackTemplate(std::string_view bytes, TTemplate& content) {
  const size_t signature = std::strlen(kTemplateSignature);
  // Pos never passes the end of the data, so "size - pos" cannot wrap in the checks below.
  if (bytes.size() < signature || bytes.substr(0, signature) != kTemplateSignature)
    return TTemplateResult::Foreign;
  size_t pos = signature;
  if (bytes.size() - pos < kTemplateLengthWidth) return TTemplateResult::Truncated;
  int64_t length = 0;
  if (!ReadLength(bytes.substr(pos, kTemplateLengthWidth), length)) return TTemplateResult::Foreign;
  pos += kTemplateLengthWidth;
  // Compared with what is left rather than by adding to pos, so a large stated length cannot
  // overflow the sum.
  if (static_cast<uint64_t>(length) > bytes.size() - pos) return TTemplateResult::Truncated;
  TTemplate found;
  found.OptionsIni = std::string(bytes.substr(pos, static_cast<size_t>(length)));
  pos += static_cast<size_t>(length);

  while (pos < bytes.size()) {
    if (bytes.size() - pos < kTemplateNameWidth + kTemplateLengthWidth)
      return TTemplateResult::Truncated;
    TTemplateFile file;
    file.Name = Trim(std::string(bytes.substr(pos, kTemplateNameWidth)));
    pos += kTemplateNameWidth;
    // Ends the walk without an error: the records read so far are kept and the result is Ok.
    if (!ReadLength(bytes.substr(pos, kTemplateLengthWidth), length)) break;
    pos += kTemplateLengthWidth;
    if (static_cast<uint64_t>(length) > bytes.size() - pos) return TTemplateResult::Truncated;
    file.Data = std::string(bytes.substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
    found.Files.push_back(std::move(file));
  }
  content = std::move(found);
  return TTemplateResult::Ok;
}

bool SaveTemplateFile(const std::string& path, const TTemplate& content) {
  namespace fs = std::filesystem;
  const std::optional<std::string> bytes = PackTemplate(content);
  if (!bytes) return false;
  // In the target's own folder, so the rename stays on one file system; the process id keeps two
  // running programs off each other's file.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Forces buffered bytes out, so that a full disk shows in the stream state before the old file
    // is replaced.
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

TTemplateResult LoadTemplateFile(const std::string& path, TTemplate& content) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return TTemplateResult::Unreadable;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size >= static_cast<uintmax_t>(kMaxTemplateFile)) return TTemplateResult::Unreadable;
  std::ifstream f(path, std::ios::binary);
  if (!f) return TTemplateResult::Unreadable;
  std::string bytes;
  bytes.resize(static_cast<size_t>(size));
  f.read(bytes.data(), static_cast<std::streamsize>(size));
  // A short read, as when the file shrank after its size was taken, must not be unpacked with zero
  // bytes at its end.
  if (f.gcount() != static_cast<std::streamsize>(size)) return TTemplateResult::Unreadable;
  return UnpackTemplate(bytes, content);
}

std::string TemplateOptionsText(const TConvertOptions& options) {
  TIniFile ini;
  WriteOptions(ini, kTemplateSection, options, TOptionFile::Template);
  return ini.ToText();
}

void ApplyTemplateOptions(const std::string& optionsIni, TConvertOptions& options) {
  // Read into a fresh set first: copying through the option table then touches only the options a
  // template keeps.
  TConvertOptions stored;
  ReadOptions(TIniFile::FromText(optionsIni), kTemplateSection, stored, TOptionFile::Template);
  for (const TOptionSpec& spec : OptionSpecs()) {
    if (!KeptIn(spec, TOptionFile::Template)) continue;
    // With the template's watermark off, the caller's own placement values survive.
    if (spec.WatermarkPlacement && !stored.ShuiYin) continue;
    SetOptionValue(spec, options, OptionValue(spec, stored));
  }
}

// Points into content, so it holds only while content lives and its Files are not changed.
const TTemplateFile* TemplateWatermark(const TTemplate& content) {
  return content.Files.empty() ? nullptr : &content.Files.front();
}

}  // namespace ardenvale::engine
