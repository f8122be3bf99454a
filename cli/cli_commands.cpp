#include "cli/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

#include "cli/cli_args.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"

namespace ardenvale::cli {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

engine::TMessages EnglishMessages() {
  engine::TMessages m;
  // The command line speaks English; the language file can change the texts.
  m.Set("MS_Fail", "File conversion error");
  m.Set("MS_NotExists", "The folder does not exist. Choose a suitable output folder.");
  m.Set("MS_NotWrite", "No permission to write. Choose a suitable output folder.");
  m.Set("MS_OpenError", "Error opening the file");
  m.Set("MS_Canceled", "Conversion cancelled");
  m.LoadFromLanguageFile(engine::ProgramFolder() + "/Languages/English.isl");
  return m;
}

bool IsReadableImageName(const fs::path& p) {
  return CanReadFile(p.string(), false) && FileTypeFromFileName(p.string()) != 0;
}

// The readable images of a folder, and with Recurse those of its subfolders
// (symbolic links to folders are not followed, so a loop cannot trap the
// walk). A folder that cannot be read is skipped with a warning.
void WalkFolder(const fs::path& folder, bool recurse, std::vector<std::string>& found,
                std::ostream& err) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    err << "ardenvale-cli: " << folder.string() << ": warning: folder skipped: " << ec.message()
        << "\n";
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code kind;
    if (recurse && e.is_directory(kind) && !e.is_symlink(kind))
      WalkFolder(e.path(), true, found, err);
    else if (e.is_regular_file(kind) && IsReadableImageName(e.path()))
      found.push_back(e.path().string());
  }
  if (ec)
    err << "ardenvale-cli: " << folder.string()
        << ": warning: folder not read to the end: " << ec.message() << "\n";
}

// Expands files and folders into the list of source files, folders sorted by
// name. A named source that cannot be read stays in the list: the run reports
// it as a failure with its reason.
std::vector<std::string> ExpandInputs(const TConvertCommand& c, std::ostream& err) {
  std::vector<std::string> files;
  for (const std::string& input : c.Inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      std::vector<std::string> found;
      WalkFolder(input, c.Recurse, found, err);
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(input);
    }
  }
  return files;
}

// Applies the resource limits given on the command line.
void ApplyLimits(int64_t pixels, int64_t memory) {
  if (pixels > 0) PxGlobalSettings().MaxPixels = pixels;
  if (memory > 0) PxGlobalSettings().MaxImageBytes = memory;
}

std::vector<engine::TSourceEntry> MakeEntries(const TConvertCommand& c,
                                              const std::vector<std::string>& files) {
  std::vector<engine::TSourceEntry> entries;
  for (const std::string& f : files) {
    if (c.AllPages) {
      const int32_t pages = std::max<int32_t>(1, ImageCountInFile(f));
      for (int32_t p = 0; p < pages; ++p) entries.push_back({f, p, true});
    } else {
      entries.push_back({f, c.Page, true});
    }
  }
  return entries;
}

class CliListener final : public engine::TRunListener {
 public:
  CliListener(std::ostream& err, bool showBar, bool strict)
      : err_(err), showBar_(showBar), strict_(strict) {}
  void OnProgress(int64_t position, int64_t total) override {
    if (!showBar_ || total <= 0) return;
    const int width = 40;
    const int64_t filled = std::clamp<int64_t>(position * width / total, 0, width);
    const int percent = static_cast<int>(std::clamp<int64_t>(position * 100 / total, 0, 100));
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(width - filled), ' ') << "] " << std::setw(3) << percent
         << "%" << std::flush;
  }
  bool CancelRequested() override { return gInterrupted.load(); }
  bool WarningsAreFailures() const override { return strict_; }
  bool ConfirmStop() override { return true; }
  void OnFailure(const std::string& path, const std::string& reason) override {
    lines_.push_back("ardenvale-cli: " + path + ": " + reason);
  }
  void OnWarning(const std::string& path, const std::string& text) override {
    lines_.push_back("ardenvale-cli: " + path + ": warning: " + text);
  }
  void EndBar() {
    if (showBar_ && lastPercent_ >= 0) err_ << "\n";
  }
  // Failures and warnings in the order the run reported them.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::ostream& err_;
  bool showBar_;
  bool strict_;
  int lastPercent_ = -1;
  std::vector<std::string> lines_;
};

int RunConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    out << ConvertHelp();
    return 0;
  }
  const TConvertCommand c = ParseConvert(args);
  const engine::TMessages msg = EnglishMessages();

  const engine::TStartProblem problem = engine::CheckStart({{"x", 0, true}}, c.OutputFolder);
  if (problem == engine::TStartProblem::FolderMissing ||
      problem == engine::TStartProblem::FolderNotWritable) {
    err << c.OutputFolder << "\n" << msg.Text(engine::StartProblemMessageKey(problem)) << "\n";
    return 2;
  }

  TPxBitmap watermark;
  if (!c.Watermark.empty() || !c.TemplateWatermark.empty()) {
    TImageIO io(&watermark);
    bool ok = false;
    try {
      if (!c.Watermark.empty()) {
        ok = io.LoadFromFile(c.Watermark, true);
      } else {
        TPxMemoryStream png(
            std::vector<uint8_t>(c.TemplateWatermark.begin(), c.TemplateWatermark.end()));
        ok = io.LoadFromStream(png, ftPNG) && !watermark.IsEmpty();
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      err << msg.Text("MS_OpenError") << ": "
          << (c.Watermark.empty() ? "the template's watermark image" : c.Watermark) << "\n";
      return 2;
    }
  }

  ApplyLimits(c.LimitPixels, c.LimitMemory);
  const std::vector<std::string> files = ExpandInputs(c, err);
  const std::vector<engine::TSourceEntry> entries = MakeEntries(c, files);
  if (entries.empty()) {
    err << "no readable images found in the inputs\n";
    return 1;
  }
  const bool showBar = !c.Quiet && ::isatty(2);
  CliListener listener(err, showBar, c.Strict);
  const int jobs =
      c.Jobs > 0 ? c.Jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto start = std::chrono::steady_clock::now();
  const engine::TRunResult r =
      engine::RunConversionParallel(c.Options, entries, c.OutputFolder,
                                    watermark.IsEmpty() ? nullptr : &watermark, listener, jobs);
  listener.EndBar();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const std::string& line : listener.Lines()) err << line << "\n";
  if (!c.Quiet) {
    std::ostringstream s;
    s << "converted " << r.Written << ", failed " << r.FailedPaths.size() << ", " << std::fixed
      << std::setprecision(1) << seconds << " s";
    if (gInterrupted) s << " (" << msg.Text("MS_Canceled") << ")";
    err << s.str() << "\n";
  }
  if (gInterrupted) return 130;
  return r.FailedPaths.empty() ? 0 : 1;
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        o += "\\\"";
        break;
      case '\\':
        o += "\\\\";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\r':
        o += "\\r";
        break;
      case '\t':
        o += "\\t";
        break;
      default:
        if (ch < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          o += buf;
        } else {
          o += static_cast<char>(ch);
        }
    }
  }
  return o + "\"";
}

struct FileInfo {
  bool ok = false;
  std::string error;  // why the file could not be read
  std::string format;
  int32_t width = 0, height = 0, bits = 0, samples = 0, dpiX = 0, dpiY = 0, pages = 0;
};

// Parameters first; a full load when the format has no parameter reader.
FileInfo Probe(const std::string& path) {
  FileInfo info;
  TPxBitmap bmp;
  TImageIO io(&bmp);
  bool ok = false;
  try {
    ok = io.ReadParamsFromFile(path, false);
    if (!ok) ok = io.LoadFromFile(path, true);
  } catch (const EFileError& e) {
    io.Status.SetFailure(frIOError, e.Reason().empty() ? e.what() : e.Reason());
  } catch (const std::exception& e) {
    io.Status.SetFailure(frCorrupt, e.what());
  }
  if (!ok) {
    info.error = io.Status.HasFailure() ? io.Status.Failure.Text() : "cannot be read";
    return info;
  }
  const TIOParams& p = io.Params();
  const TPxFileFormatInfo* fmt = FileFormatInfo(p.FileType);
  info.ok = true;
  info.format = fmt ? fmt->FullName : "unknown";
  info.width = p.Width;
  info.height = p.Height;
  info.bits = p.BitsPerSample;
  info.samples = p.SamplesPerPixel;
  info.dpiX = p.DpiX();
  info.dpiY = p.DpiY();
  info.pages = std::max<int32_t>(1, ImageCountInFile(path));
  return info;
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    out << kInfoHelp;
    return 0;
  }
  const TInfoCommand c = ParseInfo(args);
  ApplyLimits(c.LimitPixels, c.LimitMemory);
  const engine::TMessages msg = EnglishMessages();
  int status = 0;
  for (const std::string& path : c.Files) {
    const FileInfo i = Probe(path);
    if (c.Json) {
      out << "{\"path\": " << JsonString(path);
      if (i.ok) {
        out << ", \"format\": " << JsonString(i.format) << ", \"width\": " << i.width
            << ", \"height\": " << i.height << ", \"bits_per_sample\": " << i.bits
            << ", \"samples_per_pixel\": " << i.samples << ", \"dpi_x\": " << i.dpiX
            << ", \"dpi_y\": " << i.dpiY << ", \"pages\": " << i.pages;
      } else {
        out << ", \"error\": " << JsonString(i.error);
      }
      out << "}\n";
    } else if (i.ok) {
      out << path << ": " << i.format << ", " << i.width << " x " << i.height << ", " << i.bits
          << " bits x " << i.samples << " samples, " << i.dpiX << " x " << i.dpiY << " dpi, "
          << i.pages << (i.pages == 1 ? " page" : " pages") << "\n";
    }
    if (!i.ok) {
      if (!c.Json) err << "ardenvale-cli: " << path << ": " << i.error << "\n";
      status = 1;
    }
  }
  return status;
}

int RunFormats(const std::vector<std::string>& args, std::ostream& out) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    out << kFormatsHelp;
    return 0;
  }
  out << std::left << std::setw(28) << "NAME" << std::setw(44) << "EXTENSIONS" << std::setw(6)
      << "READ"
      << "WRITE\n";
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TPxFileFormatInfo* f = FileFormatByIndex(i);
    if (!f) continue;
    const bool canRead = ReaderOf(f->FileType) != nullptr;
    const bool canWrite = WriterOf(f->FileType) != nullptr;
    std::string exts = f->Extensions.empty() ? "-" : f->Extensions;
    std::replace(exts.begin(), exts.end(), ';', ' ');
    if (exts.size() > 42) exts = exts.substr(0, exts.rfind(' ', 38)) + " ...";
    out << std::left << std::setw(28) << f->FullName << std::setw(44) << exts << std::setw(6)
        << (canRead ? "yes" : "no") << (canWrite ? "yes" : "no") << "\n";
  }
  return 0;
}

}  // namespace

void RequestInterrupt() {
  gInterrupted = true;
}

bool InterruptRequested() {
  return gInterrupted.load();
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  formats::RegisterBuiltinFormats();
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kMainHelp;
    return args.empty() ? 2 : 0;
  }
  const std::string cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (cmd == "convert") return RunConvert(rest, out, err);
    if (cmd == "info") return RunInfo(rest, out, err);
    if (cmd == "formats") return RunFormats(rest, out);
    err << "ardenvale-cli: unknown command '" << cmd << "'\n\n" << kMainHelp;
    return 2;
  } catch (const TUsageError& e) {
    err << "ardenvale-cli " << cmd << ": " << e.Message << "\n"
        << "Run 'ardenvale-cli " << cmd << " --help' for the options.\n";
    return 2;
  }
}

}  // namespace ardenvale::cli
