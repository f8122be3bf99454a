/*
 * Runs the convert, info and formats commands and returns their exit codes. RunCli registers the
 * formats, picks the command and turns a thrown TUsageError into a message and code 2. RunConvert
 * expands its inputs into sources, plans the output names before any work, drops what another
 * shard or an existing file rules out, and hands the rest to the engine while CliListener collects
 * the messages. RunInfo fills a FileInfo for each file through Probe and prints it as JSON, by
 * template or as plain text. The interrupt flag and the global resource limits are shared by the
 * whole process.
 */
#include "cli/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "cli/cli_args.h"
#include "engine/messages.h"
#include "engine/output_name.h"
#include "engine/run.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/io/temp_files.h"

namespace ardenvale::cli {

namespace fs = std::filesystem;

namespace {

// Goes from false to true and is not reset here, so an interrupt holds for the rest of the
// process.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// The name a path is shown by: temporary files stand for standard input
// and output.
std::string Name(const std::map<std::string, std::string>& names, const std::string& path) {
  const auto it = names.find(path);
  return it == names.end() ? path : it->second;
}

engine::TMessages EnglishMessages() {
  engine::TMessages m;
  // The command line speaks English; the language file can change the texts.
  m.Set("MS_Fail", "File conversion error");
  // The built-in texts are set first and the language file is loaded last, so that its texts can
  // replace them.
  m.Set("MS_NotExists", "The folder does not exist. Choose a suitable output folder.");
  m.Set("MS_NotWrite", "No permission to write. Choose a suitable output folder.");
  m.Set("MS_OpenError", "Error opening the file");
  m.Set("MS_Canceled", "Conversion cancelled");
  m.LoadFromLanguageFile(engine::ProgramFolders().Data + "/Languages/English.isl");
  return m;
}

// The type is judged from the name alone, 0 meaning no known type. Only folder walks use this
// filter; a file named directly skips it.
bool IsReadableImageName(const fs::path& p) {
  return CanReadFile(p.string(), false) && FileTypeFromFileName(p.string()) != 0;
}

// A source file with the folder its output goes to, relative to the output
// folder ("" for the output folder itself).
struct TSource {
  std::string Path;
  std::string RelativeFolder;
};

// Compares the folders themselves, not their spelling, so "out" and "./out/" match. An empty b,
// meaning there is no output folder, matches nothing, and a failed comparison counts as different.
bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return !b.empty() && fs::equivalent(a, b, ec);
}

// The readable images of a folder, and with Recurse those of its subfolders
// (symbolic links to folders are not followed, so a loop cannot trap the
// walk). A folder that cannot be read is skipped with a warning; the output
// folder is never walked, so a second run does not take its own outputs.
void WalkFolder(const fs::path& root, const fs::path& folder, bool recurse, const fs::path& skip,
                std::vector<TSource>& found, std::ostream& err) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    err << "ardenvale-cli: " << folder.string() << ": warning: folder skipped: " << ec.message()
        << "\n";
    return;
  }
  // increment(ec) reports a failure through ec instead of throwing. The images found so far are
  // kept, and the check after the loop adds the warning.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    // Kept apart from ec, so that one entry whose type cannot be read does not look like a failed
    // walk.
    std::error_code kind;
    // is_directory follows links, so the is_symlink test is what leaves linked folders out. A link
    // to a regular file still counts as a source below.
    if (recurse && e.is_directory(kind) && !e.is_symlink(kind)) {
      if (!SameFolder(e.path(), skip)) WalkFolder(root, e.path(), true, skip, found, err);
    } else if (e.is_regular_file(kind) && IsReadableImageName(e.path())) {
      // With root "in", the file "in/a/b.png" gives "a". A file directly in the root gives ".",
      // which is stored as "". Without recurse all outputs go to the output folder itself.
      const std::string relative =
          recurse ? e.path().parent_path().lexically_relative(root).lexically_normal().string()
                  : std::string();
      found.push_back({e.path().string(), relative == "." ? std::string() : relative});
    }
  }
  if (ec)
    err << "ardenvale-cli: " << folder.string()
        << ": warning: folder not read to the end: " << ec.message() << "\n";
}

// The folder a directly named source keeps under -r: its relative folder,
// unless the name is absolute or climbs out with "..".
std::string KeptFolderOf(const std::string& path) {
  // Normalised first, so "a/../b/c.png" keeps "b" and only a ".." that really leaves the start
  // folder is refused. "a/b/c.png" keeps "a/b", and a bare "c.png" keeps "".
  const fs::path p = fs::path(path).lexically_normal();
  if (p.is_absolute()) return {};
  for (const fs::path& part : p)
    if (part == "..") return {};
  const std::string folder = p.parent_path().string();
  return folder == "." ? std::string() : folder;
}

// Expands files and folders into the list of source files, folders sorted by
// name. A named source that cannot be read stays in the list: the run reports
// it as a failure with its reason.
std::vector<TSource> ExpandInputs(const TConvertCommand& c, const std::vector<std::string>& inputs,
                                  const fs::path& skip, std::ostream& err) {
  std::vector<TSource> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      std::vector<TSource> found;
      // Normalising "photos/" leaves the trailing separator and so no file name; its parent path
      // is "photos". The root folder "/" is excluded and stays as it is.
      fs::path root = fs::path(input).lexically_normal();
      if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
      WalkFolder(root, root, c.Recurse, skip, found, err);
      // A folder is listed in no fixed order, so its files are sorted here. The order in which the
      // inputs were given is kept.
      std::sort(found.begin(), found.end(),
                [](const TSource& a, const TSource& b) { return a.Path < b.Path; });
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back({input, c.Recurse ? KeptFolderOf(input) : std::string()});
    }
  }
  return files;
}

// The names of a --files-from list: one a line, or NUL-terminated.
std::vector<std::string> SplitNames(const std::string& text, bool nul) {
  std::vector<std::string> names;
  const char separator = nul ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    // The last name needs no separator after it. Empty names are dropped, so two separators in a
    // row add nothing.
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Takes the whole rest of the stream into memory. An empty stream gives an empty text and still
// counts as read.
bool ReadAll(std::istream& in, std::string& text) {
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

// Applies the resource limits given on the command line.
void ApplyLimits(int64_t pixels, int64_t memory) {
  // A value of 0 or less leaves the present limit alone. The settings are global, so a change
  // holds for every image opened afterwards.
  if (pixels > 0) PxGlobalSettings().MaxPixels = pixels;
  if (memory > 0) PxGlobalSettings().MaxImageBytes = memory;
}

// A temporary file for standard input or output, removed with the object
// (and by the signal handler while it exists).
class TTempFile {
 public:
  // mkstemps fills in the X characters of a writable, NUL-terminated buffer and creates the file
  // in the same step; the suffix length tells it which end part to leave alone. On failure the
  // constructor does not throw, and Path() stays empty.
  explicit TTempFile(const std::string& suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/ardenvale-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return;
    ::close(fd);
    // Only the name is needed from here on, since the file is opened again by name; the descriptor
    // is therefore closed already.
    path_ = name.data();
    RememberTempFile(path_);
  }
  ~TTempFile() {
    if (path_.empty()) return;
    std::error_code ec;
    // Removed before it is forgotten, so an interrupt between the two steps still finds the name
    // on the list.
    fs::remove(path_, ec);
    ForgetTempFile(path_);
  }
  // Each object owns its file. A copy would remove it a second time, perhaps while the other
  // object still uses it.
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The output format named by a file name's extension, or -1.
int FormatOfExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // Neither a missing extension nor a lone "." names a format. Otherwise the dot is cut off, so
  // ".png" is looked up as "png".
  if (ext.size() < 2) return -1;
  ext = ext.substr(1);
  const int index = engine::OutputFormatByCliName(ext);
  // An extension cannot stand for "keep the source's format", so ofOriginal is turned down along
  // with unknown names.
  return index > engine::ofOriginal ? index : -1;
}

// Passes the engine's reports to the terminal. Failures and warnings are only stored, because
// printing them at once would break into the progress bar, which redraws its own line; RunConvert
// prints them after EndBar. The two streams are held by reference and must outlive the listener.
class CliListener final : public engine::TRunListener {
 public:
  CliListener(std::ostream& err, std::ostream& verbose, bool showBar, bool strict, bool verboseOn,
              std::map<std::string, std::string> names)
      : err_(err),
        verbose_(verbose),
        showBar_(showBar),
        strict_(strict),
        verboseOn_(verboseOn),
        names_(std::move(names)) {}
  void OnProgress(int64_t position, int64_t total) override {
    // A total of 0 would divide by zero below, so no bar is drawn until the total is known.
    if (!showBar_ || total <= 0) return;
    const int width = 40;
    // With position 1 of 3, 13 of the 40 cells are filled and the text says 33%. The clamp keeps
    // both repeat counts from going negative if the position runs past the total.
    const int64_t filled = std::clamp<int64_t>(position * width / total, 0, width);
    const int percent = static_cast<int>(std::clamp<int64_t>(position * 100 / total, 0, 100));
    // Redraws only when the whole percentage changes, which keeps the terminal output small when
    // reports come often.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(width - filled), ' ') << "] " << std::setw(3) << percent
         << "%" << std::flush;
  }
  // Reads the flag that RequestInterrupt sets; this is how an interrupt reaches the running
  // conversion.
  bool CancelRequested() override { return gInterrupted.load(); }
  bool WarningsAreFailures() const override { return strict_; }
  // Agrees to a stop without asking, as the command line holds no dialogue with the user.
  bool ConfirmStop() override { return true; }
  void OnOutput(const std::string& source, const std::string& output) override {
    if (verboseOn_) verbose_ << Name(source) << " -> " << Name(output) << "\n";
  }
  void OnFailure(const std::string& path, const std::string& reason) override {
    lines_.push_back("ardenvale-cli: " + Name(path) + ": " + reason);
  }
  void OnWarning(const std::string& path, const std::string& text) override {
    lines_.push_back("ardenvale-cli: " + Name(path) + ": warning: " + text);
  }
  void EndBar() {
    // lastPercent_ is still -1 if no bar was drawn, and then there is no line to end.
    if (showBar_ && lastPercent_ >= 0) err_ << "\n";
  }
  // Failures and warnings in the order the run reported them.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // Temporary files stand for standard input and output.
  std::string Name(const std::string& path) const {
    const auto it = names_.find(path);
    return it == names_.end() ? path : it->second;
  }
  std::ostream& err_;
  std::ostream& verbose_;
  bool showBar_;
  bool strict_;
  bool verboseOn_;
  std::map<std::string, std::string> names_;
  int lastPercent_ = -1;
  std::vector<std::string> lines_;
};

// One output the run is to write.
struct TPlanned {
  size_t Source = 0;  // index into the source list
  // Counted from 0, while the "-page" suffix in output names counts from 1.
  int32_t Page = 0;
  std::string Output;
};

// Looks for the option anywhere before "--", after which arguments are file names. It runs ahead
// of the parser, so help is shown even if other arguments are wrong.
bool WantsHelp(const std::vector<std::string>& args, const char* what) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == what || (std::string(what) == "--help" && a == "-h")) return true;
  }
  return false;
}

// Returns 0 on success, 1 if an input or output failed or was refused, 2 if the run could not
// start and 130 after an interrupt. Usage errors are thrown for RunCli to report. The stages
// depend on their order: inputs, destination, plan, filters, then the run.
int RunConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args, "--help")) {
    out << ConvertHelp();
    return 0;
  }
  if (WantsHelp(args, "--version")) {
    out << VersionText() << "\n";
    return 0;
  }
  TConvertCommand c = ParseConvert(args);
  // A reference into c, so the format taken from the output name further down changes the
  // command's own options.
  engine::TConvertOptions& o = c.Options;
  const engine::TMessages msg = EnglishMessages();

  // Standard input becomes a temporary file the engine reads like any other.
  std::vector<std::string> inputs;
  // Maps the path of a temporary file to "-", the name the user knows it by.
  std::map<std::string, std::string> names;
  std::unique_ptr<TTempFile> stdinFile;
  for (const std::string& input : c.Inputs) {
    if (input != "-") {
      inputs.push_back(input);
      continue;
    }
    // The first "-" reads the stream to its end, so a second one, or a file list on the same
    // stream, would find nothing left.
    if (stdinFile) throw TUsageError{"standard input (-) can be read only once"};
    if (c.FilesFrom == "-")
      throw TUsageError{"standard input cannot hold both an image and --files-from"};
    stdinFile = std::make_unique<TTempFile>("");
    std::string data;
    if (stdinFile->Path().empty() || !ReadAll(std::cin, data)) {
      err << "ardenvale-cli: -: standard input cannot be read\n";
      return 1;
    }
    // The unnamed stream closes at the end of this statement, so the data is written out before
    // anything opens the file by name.
    std::ofstream(stdinFile->Path(), std::ios::binary) << data;
    inputs.push_back(stdinFile->Path());
    names[stdinFile->Path()] = "-";
  }
  if (!c.FilesFrom.empty()) {
    std::string text;
    bool ok = false;
    if (c.FilesFrom == "-") {
      ok = ReadAll(std::cin, text);
    } else {
      std::ifstream f(c.FilesFrom, std::ios::binary);
      ok = f.good() && ReadAll(f, text);
    }
    if (!ok) {
      err << "ardenvale-cli: " << c.FilesFrom << ": the list of files cannot be read\n";
      return 2;
    }
    // Names from the list follow those given as arguments. A "-" inside the list is not turned
    // into standard input, since that was handled above.
    for (std::string& name : SplitNames(text, c.NulSeparated)) inputs.push_back(std::move(name));
  }

  // Where the outputs go: standard output, one file, or a folder.
  const bool toStdout = c.Output == "-";
  std::error_code ec;
  const bool outputIsFolder = fs::is_directory(c.Output, ec);
  // A merged run writes one file whatever the number of sources.
  bool singleSource =
      (inputs.size() == 1 && !fs::is_directory(inputs[0], ec)) || (o.InOne && !inputs.empty());
  // Decides between a file and a folder. One source with "-o out.png" writes that file, while "-o
  // out" has no extension and is a folder. An unknown extension counts as a file name only with
  // --format. With two sources and no merge, even "out.png" is taken as a folder.
  const bool toFile = !toStdout && !outputIsFolder && singleSource &&
                      (c.FormatGiven || FormatOfExtension(c.Output) > 0) &&
                      !fs::path(c.Output).extension().empty();
  if (toStdout) {
    if (!singleSource) throw TUsageError{"-o - writes one image: give one source"};
    if (!c.FormatGiven || o.Type == engine::ofOriginal)
      throw TUsageError{"-o - needs --format (the output has no name to take it from)"};
  }
  if (toFile && !c.FormatGiven) o.Type = FormatOfExtension(c.Output);
  // In a folder the output would take its name from the temporary file, which means nothing to the
  // user.
  if (stdinFile && !toStdout && !toFile)
    throw TUsageError{"a source read from standard input needs -o FILE or -o -"};

  const bool toFolder = !toStdout && !toFile;
  // A dry run leaves the disk as it is, so it does not create the folder.
  if (toFolder && !c.DryRun && !outputIsFolder) {
    fs::create_directories(c.Output, ec);
    if (ec) {
      err << "ardenvale-cli: " << c.Output
          << ": the output folder cannot be created: " << ec.message() << "\n";
      return 2;
    }
  }
  // The folder the outputs are written into must let this user create files.
  std::string writeFolder = toFolder ? c.Output : fs::path(c.Output).parent_path().string();
  if (writeFolder.empty()) writeFolder = ".";
  // A folder that does not exist is not tested here, which is the case for a new folder in a dry
  // run. The entry "x" is only there to fill the list: FolderNotWritable is the one answer acted
  // on, and others are passed over.
  if (!toStdout && fs::is_directory(writeFolder, ec)) {
    const engine::TStartProblem problem = engine::CheckStart({{"x", 0, true, {}}}, writeFolder);
    if (problem == engine::TStartProblem::FolderNotWritable) {
      err << "ardenvale-cli: " << writeFolder << ": "
          << msg.Text(engine::StartProblemMessageKey(problem)) << "\n";
      return 2;
    }
  }

  // Stays empty when no watermark is asked for, and the engine is then given a null pointer.
  TPxBitmap watermark;
  if (!c.Watermark.empty() || !c.TemplateWatermark.empty()) {
    TImageIO io(&watermark);
    bool ok = false;
    try {
      // A watermark file given by name wins over the image carried in the template, which is held
      // as PNG bytes and read from memory.
      if (!c.Watermark.empty()) {
        ok = io.LoadFromFile(c.Watermark, true);
      } else {
        TPxMemoryStream png(
            std::vector<uint8_t>(c.TemplateWatermark.begin(), c.TemplateWatermark.end()));
        ok = io.LoadFromStream(png, ftPNG) && !watermark.IsEmpty();
      }
    } catch (const std::exception&) {
      // Loading can fail by returning false or by throwing; both end in the same message below.
      ok = false;
    }
    if (!ok) {
      err << "ardenvale-cli: "
          << (c.Watermark.empty() ? std::string("the template's watermark image") : c.Watermark)
          << ": " << msg.Text("MS_OpenError")
          << (io.Status.HasFailure() ? ": " + io.Status.Failure.Text() : std::string()) << "\n";
      return 2;
    }
  }

  ApplyLimits(c.LimitPixels, c.LimitMemory);
  std::vector<TSource> sources =
      ExpandInputs(c, inputs, toFolder ? fs::path(c.Output) : fs::path(), err);
  // Every machine of a sharded job sorts the same list the same way.
  if (c.ShardCount > 1)
    std::sort(sources.begin(), sources.end(),
              [](const TSource& a, const TSource& b) { return a.Path < b.Path; });
  if (sources.empty()) {
    err << "ardenvale-cli: no readable images found in the inputs\n";
    return 1;
  }
  const bool merging = engine::MergesOutputs(o);
  // With InOne several sources were let through as if they were one. Here the source count is
  // known and so is whether the chosen format can merge, so the remaining cases are refused.
  if ((toFile || toStdout) && sources.size() != 1 && !merging)
    throw TUsageError{
        "-o FILE and -o - write one image: give one source, or --merge with tiff, "
        "dcx, pdf, ps or ico"};
  if (merging && c.ShardCount > 1)
    throw TUsageError{"--merge writes one file: it cannot be split with --shard"};

  // Output names, all of them before any work: two sources that would write
  // the same file are reported, never left to replace each other.
  std::unique_ptr<TTempFile> stdoutFile;
  std::vector<TPlanned> plan;
  std::set<std::string> planned;
  for (size_t i = 0; i < sources.size(); ++i) {
    const TSource& s = sources[i];
    // Resolved for each source, since with ofOriginal the type depends on the source file.
    const engine::TOutputType type = engine::ResolveOutputType(o.Type, s.Path);
    int32_t pages = 1;
    // At least one entry is planned even if no page can be counted, so an unreadable source
    // reaches the run and is reported there.
    if (c.AllPages) pages = std::max<int32_t>(1, ImageCountInFile(s.Path));
    for (int32_t p = 0; p < pages; ++p) {
      TPlanned e{i, c.AllPages ? p : c.Page, {}};
      if (toStdout) {
        if (!stdoutFile) stdoutFile = std::make_unique<TTempFile>(type.Extension);
        e.Output = stdoutFile->Path();
        names[e.Output] = "-";
      } else if (toFile) {
        e.Output = c.Output;
      } else {
        // The source's relative folder is repeated under the output folder: "a/b" under "out"
        // gives "out/a/b", and "" leaves "out" itself.
        const fs::path folder = fs::path(c.Output) / s.RelativeFolder;
        std::string base = engine::BaseNameOf(fs::path(s.Path).filename().string());
        // A three-page scan.tif gives the base names scan-page1 to scan-page3; a source with one
        // page keeps its plain name.
        if (pages > 1) base += "-page" + std::to_string(p + 1);
        // The test looks at the names planned so far as well as at the disk, because nothing of
        // this run has been written yet.
        e.Output = engine::MakeOutputName(
            folder.string(), base, type.Extension, c.Numbered, [&](const std::string& path) {
              std::error_code exists;
              return planned.count(path) > 0 || fs::exists(path, exists);
            });
        // Brings equal paths to one spelling, since the collision check compares them as plain
        // text.
        e.Output = fs::path(e.Output).lexically_normal().string();
      }
      // Every page of a merged run goes to the file named after the first.
      if (merging && !plan.empty()) e.Output = plan.front().Output;
      plan.push_back(e);
      planned.insert(e.Output);
    }
  }
  // Merged runs and standard output share one name on purpose and are left out. The check comes
  // before the shard filter, so each machine sees the collisions of the whole job and not just
  // those in its own part.
  if (!toStdout && !merging) {
    std::map<std::string, size_t> first;
    int collisions = 0;
    for (const TPlanned& e : plan) {
      // emplace keeps the first claim on a name, so each later entry is reported against the
      // source that came first.
      const auto [it, fresh] = first.emplace(e.Output, e.Source);
      if (fresh) continue;
      ++collisions;
      err << "ardenvale-cli: " << sources[e.Source].Path << ": would write " << e.Output
          << ", the output of " << sources[it->second].Path << "\n";
    }
    if (collisions > 0) {
      err << "ardenvale-cli: nothing converted: " << collisions
          << (collisions == 1 ? " output name is" : " output names are")
          << " taken by another source (-r keeps folders apart, --numbered numbers the names)\n";
      return 1;
    }
  }
  // Without a fixed format each output keeps its source's type, so one source of another type is
  // enough to turn the option down before any work starts.
  if (c.QualityGiven && o.Type == engine::ofOriginal) {
    for (const TPlanned& e : plan)
      if (engine::ResolveOutputType(o.Type, sources[e.Source].Path).FileType != ftJPEG)
        throw TUsageError{"--quality without --format applies to JPEG sources; " +
                          sources[e.Source].Path + " is not one (give --format)"};
  }

  // This machine's part of a sharded job: whole sources, by their place in
  // the sorted list.
  if (c.ShardCount > 1)
    std::erase_if(plan, [&](const TPlanned& e) {
      // With ShardCount 3, the sources 0, 3 and 6 go to ShardIndex 0, and 1, 4 and 7 to index 1.
      // The index is that of the source and not of the plan entry, so the pages of one source stay
      // together.
      return static_cast<int>(e.Source % static_cast<size_t>(c.ShardCount)) != c.ShardIndex;
    });

  // Outputs that exist already.
  int skipped = 0;
  int refused = 0;
  std::vector<std::string> refusals;
  // Numbered names were chosen to be free. For standard output the temporary file exists already,
  // so this test would refuse every such run.
  if (!c.Numbered && !toStdout && c.Existing != TExisting::Overwrite) {
    // The pages of a merged run share one name: they are skipped or
    // refused together.
    std::erase_if(plan, [&](const TPlanned& e) {
      std::error_code exists;
      if (!fs::exists(e.Output, exists)) return false;
      if (c.Existing == TExisting::Skip) {
        ++skipped;
        if (c.Verbose || c.DryRun)
          (toStdout ? err : out) << Name(names, sources[e.Source].Path) << " -> " << e.Output
                                 << " (exists, skipped)\n";
      } else {
        ++refused;
        refusals.push_back("ardenvale-cli: " + Name(names, sources[e.Source].Path) + ": " +
                           e.Output +
                           " already exists (--overwrite replaces it, --skip-existing keeps it)");
      }
      return true;
    });
  }
  for (const std::string& line : refusals) err << line << "\n";

  // A dry run has passed the same checks as a real one, so its plan shows the same collisions and
  // refusals. The plan goes to out and the summary to err, which lets the plan be piped on its
  // own.
  if (c.DryRun) {
    for (const TPlanned& e : plan)
      out << Name(names, sources[e.Source].Path) << " -> " << Name(names, e.Output) << "\n";
    if (!c.Quiet)
      err << "would convert " << plan.size() << ", skipped " << skipped << ", failed " << refused
          << "\n";
    return refused > 0 ? 1 : 0;
  }

  std::vector<engine::TSourceEntry> entries;
  for (const TPlanned& e : plan)
    entries.push_back({sources[e.Source].Path, e.Page, true, e.Output});
  engine::TRunResult r;
  const auto start = std::chrono::steady_clock::now();
  // The bar is drawn only when standard error, descriptor 2, is a terminal; in a log file its
  // redraws would pile up.
  const bool showBar = !c.Quiet && ::isatty(2);
  // When the image itself goes to standard output, the verbose lines move to err so that they do
  // not mix with its bytes. The listener takes a copy of names, so the map must be complete by
  // now.
  CliListener listener(err, toStdout ? err : out, showBar, c.Strict, c.Verbose, names);
  // If every output was skipped or refused the engine is not called; r keeps its initial state and
  // the summary is still printed.
  if (!entries.empty()) {
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one job.
    const int jobs =
        c.Jobs > 0 ? c.Jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    r = engine::RunConversionParallel(o, entries, toFolder ? c.Output : writeFolder,
                                      watermark.IsEmpty() ? nullptr : &watermark, listener, jobs);
    listener.EndBar();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const std::string& line : listener.Lines()) err << line << "\n";
  if (merging && !entries.empty() && r.MergedPath.empty())
    err << "ardenvale-cli: no image was converted, so no merged file was written\n";
  // Copies the temporary file only if an image was really written. Otherwise standard output stays
  // empty and a reader gets no partial image.
  if (toStdout && (merging ? !r.MergedPath.empty() : r.Written == 1)) {
    std::ifstream f(stdoutFile->Path(), std::ios::binary);
    out << f.rdbuf();
    out.flush();
  }
  const size_t failed = r.FailedPaths.size() + static_cast<size_t>(refused);
  if (!c.Quiet) {
    std::ostringstream s;
    s << "converted " << r.Written << ", skipped " << skipped << ", failed " << failed << ", "
      << std::fixed << std::setprecision(1) << seconds << " s";
    if (gInterrupted) s << " (" << msg.Text("MS_Canceled") << ")";
    err << s.str() << "\n";
  }
  // Comes before the failure count, so an interrupted run returns 130 even if nothing failed.
  // Shells use this value for a program ended by SIGINT (128 + 2).
  if (gInterrupted) return 130;
  return failed == 0 ? 0 : 1;
}

// JSON text of S. Bytes that are not UTF-8 become \udcXX (the low
// surrogates that stand for undecodable bytes), so any file name gives
// valid JSON that names it without loss.
std::string JsonString(const std::string& s) {
  std::string o = "\"";
  const auto escape = [&o](unsigned value) {
    // Room for the backslash, the "u", four hex digits and the final NUL, which is 7 bytes. This
    // holds because the values passed in stay below 0x10000.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    o += buf;
  };
  for (size_t i = 0; i < s.size();) {
    // Made unsigned because plain char may be signed; a byte such as 0xE9 would then be negative
    // and pass for ASCII below.
    const auto ch = static_cast<unsigned char>(s[i]);
    if (ch < 0x80) {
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
          if (ch < 0x20 || ch == 0x7F)
            escape(ch);
          else
            o += static_cast<char>(ch);
      }
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, or 0.
    size_t n = 0;
    unsigned cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no range check
    // later. Bytes from 0x80 to 0xBF cannot start a sequence, and those above 0xF4 would go beyond
    // U+10FFFF.
    if (ch >= 0xC2 && ch <= 0xDF) {
      n = 2;
      cp = ch & 0x1F;
    } else if (ch >= 0xE0 && ch <= 0xEF) {
      n = 3;
      cp = ch & 0x0F;
    } else if (ch >= 0xF0 && ch <= 0xF4) {
      n = 4;
      cp = ch & 0x07;
    }
    // A sequence cut off by the end of the string is invalid, and this test also keeps the loop
    // from reading past the end.
    bool valid = n > 0 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      valid = (c & 0xC0) == 0x80;
      // Each following byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if (valid && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    if (valid) {
      o.append(s, i, n);
      i += n;
    } else {
      escape(0xDC00 + ch);
      ++i;
    }
  }
  return o + "\"";
}

// A page that could not be read keeps its zeros, which JsonOf prints as null.
struct PageInfo {
  int32_t width = 0, height = 0, bits = 0, samples = 0;
};

// While ok is false only error has a meaning. A zero or an empty text stands for "unknown" in the
// other fields, and the printing functions rely on that.
struct FileInfo {
  bool ok = false;
  std::string error;  // why the file could not be read
  std::string format;
  int32_t width = 0, height = 0, bits = 0, samples = 0;
  int32_t dpiX = 0, dpiY = 0;  // 0: the file gives none
  bool alpha = false;
  std::string colourSpace;  // empty: unknown
  std::string compression;  // empty: unknown
  bool icc = false;
  int32_t orientation = 0;  // 0: the file has no orientation
  std::vector<PageInfo> pages;
};

// While it lives, readers that find no resolution leave 0 instead of the
// default, so the info command can tell "none" from a stored value.
class TNoDefaultResolution {
 public:
  // The old values are saved by the initialisers before the body clears them. The settings are
  // global, so every reader in the process is affected until the destructor puts them back, which
  // also happens when an exception leaves the scope.
  TNoDefaultResolution() : x_(PxGlobalSettings().DefaultDpiX), y_(PxGlobalSettings().DefaultDpiY) {
    PxGlobalSettings().DefaultDpiX = 0;
    PxGlobalSettings().DefaultDpiY = 0;
  }
  ~TNoDefaultResolution() {
    PxGlobalSettings().DefaultDpiX = x_;
    PxGlobalSettings().DefaultDpiY = y_;
  }
  TNoDefaultResolution(const TNoDefaultResolution&) = delete;
  TNoDefaultResolution& operator=(const TNoDefaultResolution&) = delete;

 private:
  int32_t x_, y_;
};

std::string ColourSpaceOf(TPxPixelFormat f) {
  switch (f) {
    case px1g:
      return "bilevel";
    case px8g:
    case px16g:
    case px32f:
      return "gray";
    case px8p:
      return "palette";
    case px24RGB:
    case px32RGB:
    case pxRGB48:
      return "rgb";
    case pxCMYK:
      return "cmyk";
    case pxCIELab:
      return "lab";
    default:
      // Empty means unknown: null in JSON and "-" in a template.
      return "";
  }
}

std::string CompressionOf(const TIOParams& p) {
  switch (p.FileType) {
    case ftJPEG:
      return "jpeg";
    case ftPNG:
      return "deflate";
    case ftGIF:
      return "lzw";
    case ftJP2:
    case ftJ2K:
      return "jpeg2000";
    case ftPCX:
    case ftDCX:
      return "rle";
    case ftBMP:
      return p.BmpCompressed ? "rle" : "none";
    case ftTGA:
      return p.TgaCompressed ? "rle" : "none";
    case ftWBMP:
    case ftPXM:
      return "none";
    case ftTIFF: {
      // Indexed directly by TiffCompression, so the order of the names must follow its numbering.
      // The 11 entries cover 0 to 10, and the range test below must change with the table.
      static const char* const kNames[] = {"none",     "ccitt1d", "g3fax1d", "g3fax2d",
                                           "g4fax",    "lzw",     "ojpeg",   "jpeg",
                                           "packbits", "zip",     "deflate"};
      if (p.TiffCompression >= 0 && p.TiffCompression <= 10) return kNames[p.TiffCompression];
      return "";
    }
    default:
      return "";
  }
}

// A full load of the first page (for alpha, colour space and profile), and
// the parameters of every page.
FileInfo Probe(const std::string& path) {
  FileInfo info;
  // Must exist before the first read and lives until Probe returns, so the reads of the single
  // pages are covered as well.
  TNoDefaultResolution noDefault;
  TPxBitmap bmp;
  TImageIO io(&bmp);
  io.Params().NativePixelFormat = true;
  bool ok = false;
  try {
    ok = io.LoadFromFile(path, true);
  } catch (const EFileError& e) {
    // Exceptions are turned into a failure status, so a thrown error and a plain false leave
    // through the same branch below.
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
  // The size stored by the reader is preferred; the bitmap's own size serves only when the reader
  // gave none.
  info.width = p.OriginalWidth > 0 ? p.OriginalWidth : bmp.Width();
  info.height = p.OriginalHeight > 0 ? p.OriginalHeight : bmp.Height();
  info.bits = p.BitsPerSample;
  info.samples = p.SamplesPerPixel;
  // A resolution of 1 or less is treated as none and stored as 0.
  info.dpiX = p.DpiX() > 1 ? p.DpiX() : 0;
  info.dpiY = p.DpiY() > 1 ? p.DpiY() : 0;
  info.alpha = bmp.HasAlphaChannel();
  info.colourSpace = ColourSpaceOf(bmp.PixelFormat());
  info.compression = CompressionOf(p);
  info.icc = !p.InputProfile.empty();
  if (p.FileType == ftTIFF || p.HasExif) info.orientation = p.TiffOrientation;
  const int32_t count = std::max<int32_t>(1, ImageCountInFile(path));
  for (int32_t page = 0; page < count; ++page) {
    PageInfo pi;
    TPxBitmap pageBitmap;
    // Each page gets its own reader and bitmap, so no parameter of one page can carry over into
    // the next.
    TImageIO pageIo(&pageBitmap);
    pageIo.Params().SetImageIndex(page);
    bool read = false;
    try {
      // The full load is tried only if reading the parameters alone returns false. An exception
      // from either call marks the page as unread.
      read = pageIo.ReadParamsFromFile(path, false) || pageIo.LoadFromFile(path, true);
    } catch (const std::exception&) {
      read = false;
    }
    if (read) {
      const TIOParams& q = pageIo.Params();
      pi.width = q.OriginalWidth > 0 ? q.OriginalWidth : q.Width;
      pi.height = q.OriginalHeight > 0 ? q.OriginalHeight : q.Height;
      pi.bits = q.BitsPerSample;
      pi.samples = q.SamplesPerPixel;
    }
    // Added even when the read failed, so that the number of entries and their positions match the
    // pages of the file.
    info.pages.push_back(pi);
  }
  return info;
}

// A JSON number, or null for 0 (unknown).
std::string NumberOrNull(int32_t v) {
  return v > 0 ? std::to_string(v) : "null";
}

std::string StringOrNull(const std::string& s) {
  return s.empty() ? "null" : JsonString(s);
}

std::string JsonOf(const std::string& path, const FileInfo& i) {
  std::ostringstream o;
  o << "{\"path\": " << JsonString(path);
  // A failed file gives an object with only its path and the reason, so a program reading the
  // output looks for "error" first.
  if (!i.ok) {
    o << ", \"error\": " << JsonString(i.error) << "}";
    return o.str();
  }
  o << ", \"format\": " << JsonString(i.format) << ", \"width\": " << i.width
    << ", \"height\": " << i.height << ", \"bits_per_sample\": " << NumberOrNull(i.bits)
    << ", \"samples_per_pixel\": " << NumberOrNull(i.samples)
    << ", \"dpi_x\": " << NumberOrNull(i.dpiX) << ", \"dpi_y\": " << NumberOrNull(i.dpiY)
    << ", \"alpha\": " << (i.alpha ? "true" : "false")
    << ", \"colour_space\": " << StringOrNull(i.colourSpace)
    << ", \"compression\": " << StringOrNull(i.compression)
    << ", \"icc_profile\": " << (i.icc ? "true" : "false")
    << ", \"orientation\": " << NumberOrNull(i.orientation) << ", \"pages\": [";
  for (size_t k = 0; k < i.pages.size(); ++k) {
    const PageInfo& p = i.pages[k];
    o << (k ? ", " : "") << "{\"width\": " << NumberOrNull(p.width)
      << ", \"height\": " << NumberOrNull(p.height)
      << ", \"bits_per_sample\": " << NumberOrNull(p.bits)
      << ", \"samples_per_pixel\": " << NumberOrNull(p.samples) << "}";
  }
  o << "]}";
  return o.str();
}

// The line of a --format template for one file.
std::string FromTemplate(const std::string& t, const std::string& path, const FileInfo& i) {
  // Unknown values print as "-", which keeps the columns of a line in place.
  const auto number = [](int32_t v) { return v > 0 ? std::to_string(v) : std::string("-"); };
  std::string o;
  for (size_t k = 0; k < t.size(); ++k) {
    const char ch = t[k];
    // A "%" or backslash at the very end has no letter to go with it and is copied as it stands.
    if ((ch == '%' || ch == '\\') && k + 1 < t.size()) {
      const char n = t[++k];
      if (ch == '\\') {
        // An unknown escape keeps both characters, so "\q" stays "\q"; an unknown "%" letter below
        // is an error instead.
        o += n == 'n' ? "\n" : n == 't' ? "\t" : n == '\\' ? "\\" : std::string{'\\', n};
        continue;
      }
      switch (n) {
        case 'f':
          o += path;
          break;
        case 'm':
          o += i.format;
          break;
        case 'w':
          o += number(i.width);
          break;
        case 'h':
          o += number(i.height);
          break;
        case 'b':
          o += number(i.bits);
          break;
        case 's':
          o += number(i.samples);
          break;
        case 'x':
          o += number(i.dpiX);
          break;
        case 'y':
          o += number(i.dpiY);
          break;
        case 'n':
          o += number(static_cast<int32_t>(i.pages.size()));
          break;
        case 'c':
          o += i.colourSpace.empty() ? "-" : i.colourSpace;
          break;
        case 'a':
          o += i.alpha ? "yes" : "no";
          break;
        case 'o':
          o += number(i.orientation);
          break;
        case '%':
          o += '%';
          break;
        default:
          // This list repeats the letters of the switch and has to be changed together with it.
          throw TUsageError{std::string("--format: %") + n +
                            " is not one of %f %m %w %h %b %s %x %y %n %c %a %o %%"};
      }
      continue;
    }
    o += ch;
  }
  return o;
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args, "--help")) {
    out << kInfoHelp;
    return 0;
  }
  if (WantsHelp(args, "--version")) {
    out << VersionText() << "\n";
    return 0;
  }
  const TInfoCommand c = ParseInfo(args);
  // Run once with an empty FileInfo only for the exception it may throw, so that a wrong letter is
  // reported before any file is opened. The text is thrown away.
  if (c.HasTemplate) FromTemplate(c.Template, "", FileInfo{});  // a bad template fails first
  ApplyLimits(c.LimitPixels, c.LimitMemory);
  int status = 0;
  for (const std::string& path : c.Files) {
    // Files are handled one by one and a failure does not stop the rest; it only makes the final
    // status 1.
    const FileInfo i = Probe(path);
    if (c.Json) {
      out << JsonOf(path, i) << "\n";
    } else if (i.ok && c.HasTemplate) {
      out << FromTemplate(c.Template, path, i) << "\n";
    } else if (i.ok) {
      const auto dpi = [](int32_t v) { return v > 0 ? std::to_string(v) : std::string("?"); };
      out << path << ": " << i.format << ", " << i.width << " x " << i.height << ", " << i.bits
          << " bits x " << i.samples << " samples, " << dpi(i.dpiX) << " x " << dpi(i.dpiY)
          << " dpi, " << i.pages.size() << (i.pages.size() == 1 ? " page" : " pages") << "\n";
    }
    if (!i.ok) {
      // In JSON mode the reason is already part of the object on standard output, so it is not
      // repeated here.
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
    // Support is read from the registry, so the table shows what RegisterBuiltinFormats has made
    // available.
    const bool canRead = ReaderOf(f->FileType) != nullptr;
    const bool canWrite = WriterOf(f->FileType) != nullptr;
    std::string exts = f->Extensions.empty() ? "-" : f->Extensions;
    std::replace(exts.begin(), exts.end(), ';', ' ');
    // Cuts at the last blank up to position 38. At most 38 characters and the 4 of " ..." make 42,
    // which leaves two blanks before the next column of the 44-wide field.
    if (exts.size() > 42) exts = exts.substr(0, exts.rfind(' ', 38)) + " ...";
    out << std::left << std::setw(28) << f->FullName << std::setw(44) << exts << std::setw(6)
        << (canRead ? "yes" : "no") << (canWrite ? "yes" : "no") << "\n";
  }
  return 0;
}

}  // namespace

void RequestInterrupt() {
  // Nothing but a store to a lock-free atomic, which is allowed in a signal handler; anything
  // added here must be allowed there too.
  gInterrupted = true;
}

bool InterruptRequested() {
  return gInterrupted.load();
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Has to come before any command, since listing, probing and converting all depend on the
  // registered formats.
  formats::RegisterBuiltinFormats();
  // Help that was asked for goes to out with code 0. A call without arguments is a usage error, so
  // the same text goes to err with code 2.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kMainHelp;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    out << VersionText() << "\n";
    return 0;
  }
  const std::string cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (cmd == "convert") return RunConvert(rest, out, err);
    if (cmd == "info") return RunInfo(rest, out, err);
    if (cmd == "formats") return RunFormats(rest, out);
    std::string message = "ardenvale-cli: unknown command '" + cmd + "'";
    // An empty result means no command is close enough, and then no suggestion is added.
    const std::string near = NearestOption(cmd, {"convert", "info", "formats"});
    if (!near.empty()) message += "; did you mean '" + near + "'?";
    err << message << "\n\n" << kMainHelp;
    return 2;
  } catch (const TUsageError& e) {
    err << "ardenvale-cli: " << cmd << ": " << e.Message << "\n"
        << "Run 'ardenvale-cli " << cmd << " --help' for the options.\n";
    return 2;
  }
}

}  // namespace ardenvale::cli
