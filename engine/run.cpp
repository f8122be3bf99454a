#include "engine/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "engine/output_name.h"
#include "engine/output_params.h"
#include "engine/streamed_entry.h"
#include "engine/transform.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/io/image_io.h"
#include "imaging/io/temp_files.h"
#include "imaging/proc/resample.h"

namespace ardenvale::engine {

namespace fs = std::filesystem;

TStartProblem CheckStart(const std::vector<TSourceEntry>& entries,
                         const std::string& outputFolder) {
  if (entries.empty()) return TStartProblem::ListEmpty;
  bool anyTicked = false;
  for (const auto& e : entries) anyTicked = anyTicked || e.Ticked;
  if (!anyTicked) return TStartProblem::NothingTicked;
  std::error_code ec;
  if (outputFolder.empty() || !fs::is_directory(outputFolder, ec))
    return TStartProblem::FolderMissing;
  // Every folder is checked: can this user create files in it?
  if (::access(outputFolder.c_str(), W_OK | X_OK) != 0) return TStartProblem::FolderNotWritable;
  return TStartProblem::None;
}

const char* StartProblemMessageKey(TStartProblem problem) {
  switch (problem) {
    case TStartProblem::ListEmpty:
      return "MS_AddSource";
    case TStartProblem::NothingTicked:
      return "MS_SelSource";
    case TStartProblem::FolderMissing:
      return "MS_NotExists";
    case TStartProblem::FolderNotWritable:
      return "MS_NotWrite";
    default:
      return "";
  }
}

namespace {

std::string FileNameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The work of one entry up to the output name: load and transform, or the
// whole conversion streamed into a temporary file that the write step then
// renames.
struct EntryWork {
  TPxBitmap image;
  TImageIO loader;
  TImageIO saver;
  TOutputType out;
  std::string failure;  // empty when the entry is ready to be written
  std::vector<std::string> warnings;
  std::string streamedPath;  // the finished output, when it was streamed

  EntryWork() = default;
  EntryWork(const EntryWork&) = delete;
  EntryWork& operator=(const EntryWork&) = delete;
  ~EntryWork() { DropStreamed(); }
  // A streamed output that was never moved to its name (the run stopped).
  void DropStreamed() {
    if (streamedPath.empty()) return;
    std::error_code ec;
    fs::remove(streamedPath, ec);
    ForgetTempFile(streamedPath);
    streamedPath.clear();
  }
};

// A name beside the outputs that no output name can take.
std::string StreamedTempPath(const std::string& folder, const std::string& extension) {
  static std::atomic<uint64_t> counter{0};
  return (fs::path(folder) / (".ardenvale-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++) + ".part" + extension))
      .string();
}

// Where an entry's output will go, if that folder is there already; "" else.
std::string OutputFolderOf(const TSourceEntry& entry, const std::string& folder) {
  const std::string dir =
      entry.OutputPath.empty() ? folder : fs::path(entry.OutputPath).parent_path().string();
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec) ? dir : std::string();
}

// Why a source cannot be read at all, or "" when it is a file that exists.
std::string SourceProblem(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return TIOMessage{frIOError, ec.message()}.Text();
  if (!fs::is_regular_file(st)) return TIOMessage{frIOError, "not a regular file"}.Text();
  return {};
}

// The reason a driver gives for its last operation, or Fallback.
std::string ReasonOf(const TImageIO& io, const char* fallback) {
  return io.Status.HasFailure() ? io.Status.Failure.Text() : fallback;
}

// Attaches Image to Saver and sets the output parameters of the entry's type
// from the options and the source's parameters.
void PrepareOutputOf(const TConvertOptions& o, EntryWork& w, TPxBitmap& image, TImageIO& saver) {
  saver.AttachBitmap(nullptr);
  saver.Params().ClearInfo(0);
  saver.AttachBitmap(&image);
  SetOutputParams(o, saver.Params(), w.loader.Params(), w.out.FileType, o.Type == ofOriginal);
  PrepareAlpha(o, image, w.out.FileType);
  CarryMetadata(o, saver.Params(), w.loader.Params(), image);
}

void PrepareOutput(const TConvertOptions& o, EntryWork& w, TImageIO& saver) {
  PrepareOutputOf(o, w, w.image, saver);
}

// StreamFolder: where the outputs go, when this run may stream entries.
void PrepareEntry(const TConvertOptions& o, const TSourceEntry& entry, const TPxBitmap* watermark,
                  bool strict, EntryWork& w, const std::string* streamFolder = nullptr) {
  w.DropStreamed();
  w.failure.clear();
  w.warnings.clear();
  w.failure = SourceProblem(entry.Path);
  if (!w.failure.empty()) return;
  w.out = ResolveOutputType(o.Type, entry.Path);
  const bool hasWatermark = watermark && !watermark->IsEmpty();
  if (streamFolder && MayStream(o, entry.Path, entry.Page, w.out.FileType, hasWatermark)) {
    const std::string dir = OutputFolderOf(entry, *streamFolder);
    if (!dir.empty()) {
      const std::string temp = StreamedTempPath(dir, w.out.Extension);
      // Removed on a signal, like the temporary file of any write.
      RememberTempFile(temp);
      w.loader.AttachBitmap(nullptr);
      w.image.ReleaseImage(true);
      w.loader.Params().ClearInfo(0);
      const auto prepare = [&](TImageIO& saver, TPxBitmap& image) {
        PrepareOutputOf(o, w, image, saver);
      };
      if (ConvertStreamed(o, entry.Path, w.loader, w.saver, prepare, w.out.FileType, temp)) {
        w.streamedPath = temp;
        return;
      }
      ForgetTempFile(temp);
    }
  }
  w.loader.AttachBitmap(nullptr);
  w.image.ReleaseImage(true);
  w.loader.Params().ClearInfo(0);
  int32_t w0 = 0, h0 = 0;
  const bool loaded =
      LoadSource(entry.Path, w.image, entry.Page, TChainMode::Batch, &w.loader, w0, h0);
  for (const TIOMessage& m : w.loader.Status.Warnings) w.warnings.push_back(m.Text());
  if (!loaded) {
    w.failure = ReasonOf(w.loader, "cannot be read as an image");
    return;
  }
  if (strict && !w.warnings.empty()) {
    w.failure = w.warnings.front();
    w.warnings.clear();
    return;
  }
  if (!TransformImage(o, w.image, watermark, w0, h0, TChainMode::Batch))
    w.failure = TIOMessage{frOutOfMemory, "the image could not be processed"}.Text();
}

// The streamed output replaces OutPath as a whole-image write would: a link
// is followed, an existing file keeps its permissions, a folder or a file
// this user cannot write is refused with the reason the write would give.
bool PlaceStreamed(const TConvertOptions& o, EntryWork& w, const std::string& outPath) {
  auto fail = [&](int error) {
    w.failure = TIOMessage{frIOError, std::strerror(error)}.Text();
    w.DropStreamed();
    return false;
  };
  std::error_code ec;
  const fs::path parent = fs::path(outPath).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) {
      w.failure = TIOMessage{frIOError, parent.string() + ": " + ec.message()}.Text();
      w.DropStreamed();
      return false;
    }
  }
  fs::path real = outPath;
  if (fs::is_symlink(real, ec)) {
    real = fs::weakly_canonical(real, ec);
    if (ec) return fail(ec.value());
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (::access(real.c_str(), W_OK) != 0) return fail(errno);
    (void)::chmod(w.streamedPath.c_str(), st.st_mode & 07777);
  }
  if (std::rename(w.streamedPath.c_str(), real.c_str()) != 0) return fail(errno);
  ForgetTempFile(w.streamedPath);
  w.streamedPath.clear();
  KeepExif(o, w.loader, w.out.FileType, outPath);
  return true;
}

// Writes a prepared entry to OutPath; false, with the reason in the entry's
// failure, when the file could not be written completely (an existing file
// then stays as it was).
// Creates the folder OutPath goes into when it is missing; false, with the
// reason in Failure, when it cannot be made.
bool MakeParentFolder(const std::string& outPath, std::string& failure) {
  const fs::path parent = fs::path(outPath).parent_path();
  std::error_code ec;
  if (parent.empty() || fs::is_directory(parent, ec)) return true;
  fs::create_directories(parent, ec);
  if (!ec) return true;
  failure = TIOMessage{frIOError, parent.string() + ": " + ec.message()}.Text();
  return false;
}

bool WriteEntry(const TConvertOptions& o, EntryWork& w, const std::string& outPath) {
  if (!w.streamedPath.empty()) return PlaceStreamed(o, w, outPath);
  PrepareOutput(o, w, w.saver);
  bool written = false;
  try {
    if (!MakeParentFolder(outPath, w.failure)) {
      w.saver.AttachBitmap(nullptr);
      return false;
    }
    written = WriteSingleFile(o, w.saver, w.image, w.out.FileType, outPath);
    if (!written) w.failure = ReasonOf(w.saver, "cannot be written");
  } catch (const EFileError& e) {
    w.failure = TIOMessage{frIOError, e.Reason().empty() ? e.what() : e.Reason()}.Text();
  } catch (const std::exception& e) {
    w.failure = TIOMessage{frIOError, e.what()}.Text();
  }
  if (written) KeepExif(o, w.loader, w.out.FileType, outPath);
  w.saver.AttachBitmap(nullptr);
  return written;
}

std::string OutputNameFor(const TConvertOptions& o, const std::string& folder,
                          const TSourceEntry& entry, const std::string& extension,
                          const std::function<bool(const std::string&)>& taken) {
  if (!entry.OutputPath.empty()) return entry.OutputPath;
  return MakeOutputName(folder, BaseNameOf(FileNameOf(entry.Path)), extension, o.Rename, taken);
}

void RecordFailure(TRunResult& r, TRunListener& l, const std::string& path,
                   const std::string& reason) {
  r.FailedPaths.push_back(path);
  r.FailureText += "\r\n" + path;
  r.Failures.push_back({path, reason});
  l.OnFailure(path, reason);
}

void RecordWarnings(TRunResult& r, TRunListener& l, const std::string& path,
                    const std::vector<std::string>& warnings) {
  for (const std::string& text : warnings) {
    r.Warnings.push_back({path, text});
    l.OnWarning(path, text);
  }
}

void SetOutcome(TRunResult& r, bool cancelled) {
  if (!r.FailedPaths.empty())
    r.Outcome = TRunOutcome::Failed;
  else if (cancelled)
    r.Outcome = TRunOutcome::Cancelled;
  else
    r.Outcome = TRunOutcome::Succeeded;
}

// The one file of a merged run: opened by the first image that reaches the
// write step (it names the file), a page per image in list order, completed
// after the loop, also when the run was stopped. It is built in a temporary
// file beside its name and replaces a file of that name only when complete.
class TMergedOutput {
 public:
  explicit TMergedOutput(const TConvertOptions& o) : o_(o) {}

  // The entry's image as the next page. Path: the output name this entry
  // would have, which names the file when it is the first page.
  bool AddPage(EntryWork& w, const std::string& path) {
    PrepareOutput(o_, w, saver_);
    if (w.out.FileType == ftICO) SquareIcon(w.image);
    bool ok = false;
    try {
      if (!saver_.DocumentOpen()) {
        if (!MakeParentFolder(path, w.failure)) {
          saver_.AttachBitmap(nullptr);
          return false;
        }
        if (!saver_.BeginDocument(path, w.out.FileType)) {
          w.failure = ReasonOf(saver_, "the merged file cannot be made");
          saver_.AttachBitmap(nullptr);
          return false;
        }
        path_ = path;
      }
      ok = saver_.AddDocumentPage();
      if (!ok) w.failure = ReasonOf(saver_, "the page cannot be added");
    } catch (const std::exception& e) {
      w.failure = TIOMessage{frIOError, e.what()}.Text();
    }
    saver_.AttachBitmap(nullptr);
    return ok;
  }

  // Completes the file; its path, or "" when nothing was written (Failure
  // then says why when a file was begun).
  std::string Finish(std::string& failure) {
    if (!saver_.DocumentOpen()) return {};
    if (saver_.DocumentPageCount() == 0) {
      saver_.DropDocument();
      return {};
    }
    if (saver_.EndDocument()) return path_;
    failure = ReasonOf(saver_, "the merged file cannot be completed");
    return {};
  }
  const std::string& Path() const { return path_; }

  TImageIO::TProgressEvent& OnProgress() { return saver_.OnProgress; }

 private:
  // Icons hold square entries no larger than the chosen size.
  void SquareIcon(TPxBitmap& image) const {
    const auto& sizes = SecondList(ofICON);
    const int m = IconSizeOfEntry(
        sizes.at(static_cast<size_t>(std::clamp<int>(o_.ICO_Com, 0, int(sizes.size()) - 1))));
    if (image.Width() > m || image.Height() > m) Resample(image, m, m, false, false, rfLanczos3);
  }

  const TConvertOptions& o_;
  TImageIO saver_;
  std::string path_;
};

int64_t CountTicked(const std::vector<TSourceEntry>& entries) {
  int64_t n = 0;
  for (const auto& e : entries) n += e.Ticked ? 1 : 0;
  return n;
}

// After the loop of a merged run, also a stopped one: the file is completed
// with the pages it got. A file that cannot be completed fails as a whole.
void FinishMerged(TMergedOutput& merged, TRunResult& result, TRunListener& listener) {
  std::string failure;
  result.MergedPath = merged.Finish(failure);
  if (!result.MergedPath.empty()) {
    result.LastOutputPath = result.MergedPath;
    return;
  }
  if (!failure.empty()) {
    RecordFailure(result, listener, merged.Path(), failure);
    result.Written = 0;
  }
}

}  // namespace

bool MergesOutputs(const TConvertOptions& o) {
  const TOutputFormatSpec* f = OutputFormat(o.Type);
  return o.InOne && f && f->Mergeable;
}

TRunResult RunConversion(const TConvertOptions& o, const std::vector<TSourceEntry>& entries,
                         const std::string& outputFolder, const TPxBitmap* watermark,
                         TRunListener& listener) {
  TRunResult result;
  const int64_t total = 200 * CountTicked(entries);
  listener.OnProgress(0, total);
  auto work = std::make_unique<EntryWork>();
  int64_t tag = 0;
  work->loader.OnProgress = [&](void*, int p) { listener.OnProgress(tag + p, total); };
  work->saver.OnProgress = work->loader.OnProgress;
  std::unique_ptr<TMergedOutput> merged;
  if (MergesOutputs(o)) {
    merged = std::make_unique<TMergedOutput>(o);
    merged->OnProgress() = work->loader.OnProgress;
  }

  bool cancelled = false;
  if (o.HasOutputFormat()) {
    const std::string folder = WithTrailingSeparator(outputFolder);
    int64_t done = 0;
    for (const TSourceEntry& entry : entries) {
      if (listener.CancelRequested() && listener.ConfirmStop()) {
        cancelled = true;
        break;
      }
      tag = 200 * done;
      listener.OnEntry(FileNameOf(entry.Path));
      listener.OnProgress(tag, total);
      if (!entry.Ticked) continue;
      PrepareEntry(o, entry, watermark, listener.WarningsAreFailures(), *work,
                   merged ? nullptr : &folder);
      if (work->failure.empty()) {
        // A merged file is named once, after its first page.
        const std::string outPath =
            merged && !merged->Path().empty()
                ? merged->Path()
                : OutputNameFor(o, folder, entry, work->out.Extension, FileExists);
        if (!merged) result.LastOutputPath = outPath;
        tag = 200 * done + 100;
        RecordWarnings(result, listener, entry.Path, work->warnings);
        if (merged ? merged->AddPage(*work, outPath) : WriteEntry(o, *work, outPath)) {
          ++result.Written;
          listener.OnOutput(entry.Path, outPath);
        } else {
          RecordFailure(result, listener, entry.Path, work->failure);
        }
      } else {
        RecordFailure(result, listener, entry.Path, work->failure);
      }
      ++done;
    }
  }
  if (merged) FinishMerged(*merged, result, listener);
  listener.OnProgress(total, total);
  SetOutcome(result, cancelled || listener.CancelRequested());
  return result;
}

TRunResult RunConversionParallel(const TConvertOptions& o, const std::vector<TSourceEntry>& entries,
                                 const std::string& outputFolder, const TPxBitmap* watermark,
                                 TRunListener& listener, int jobs) {
  // A merged file takes its pages one after the other.
  if (jobs <= 1 || MergesOutputs(o))
    return RunConversion(o, entries, outputFolder, watermark, listener);
  TRunResult result;
  const int64_t total = 200 * CountTicked(entries);
  listener.OnProgress(0, total);
  if (!o.HasOutputFormat()) {
    SetOutcome(result, listener.CancelRequested());
    return result;
  }
  const std::string folder = WithTrailingSeparator(outputFolder);

  // Indices of the ticked entries; outputs are named in this order.
  std::vector<size_t> order;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Ticked) order.push_back(i);

  std::mutex lock;
  std::condition_variable turnChanged;
  size_t namingTurn = 0;  // position in Order whose name is given next
  std::set<std::string> reserved;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  int64_t finished = 0;
  // Per ticked position: failure reason, output path (empty on failure),
  // the reader's warnings.
  std::vector<std::string> failures(order.size()), outputs(order.size());
  std::vector<std::vector<std::string>> warnings(order.size());
  std::vector<bool> handled(order.size(), false);

  auto taken = [&](const std::string& p) { return reserved.count(p) > 0 || FileExists(p); };

  auto worker = [&] {
    EntryWork work;
    for (;;) {
      size_t k;
      {
        std::lock_guard guard(lock);
        if (stop) return;
        if (listener.CancelRequested() && listener.ConfirmStop()) {
          stop = true;
          turnChanged.notify_all();
          return;
        }
        k = next++;
        if (k >= order.size()) return;
        listener.OnEntry(FileNameOf(entries[order[k]].Path));
      }
      const TSourceEntry& entry = entries[order[k]];
      PrepareEntry(o, entry, watermark, listener.WarningsAreFailures(), work, &folder);
      std::string outPath;
      {
        // Every earlier position is in the hands of a worker that names it,
        // so the turn comes also after a stop: the entries in hand finish.
        std::unique_lock guard(lock);
        turnChanged.wait(guard, [&] { return namingTurn == k; });
        if (work.failure.empty()) {
          outPath = OutputNameFor(o, folder, entry, work.out.Extension, taken);
          reserved.insert(outPath);
        }
        ++namingTurn;
        turnChanged.notify_all();
      }
      const bool prepared = work.failure.empty();
      const bool ok = prepared && WriteEntry(o, work, outPath);
      std::lock_guard guard(lock);
      handled[k] = true;
      if (prepared) warnings[k] = work.warnings;
      if (ok) {
        outputs[k] = outPath;
      } else {
        failures[k] = work.failure.empty() ? "cannot be written" : work.failure;
      }
      ++finished;
      listener.OnProgress(200 * finished, total);
    }
  };
  std::vector<std::thread> threads;
  const size_t n = std::min<size_t>(static_cast<size_t>(jobs), std::max<size_t>(order.size(), 1));
  for (size_t i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();

  // Report in list order, as the serial run does.
  for (size_t k = 0; k < order.size(); ++k) {
    if (!handled[k]) continue;
    const std::string& path = entries[order[k]].Path;
    RecordWarnings(result, listener, path, warnings[k]);
    if (outputs[k].empty()) {
      RecordFailure(result, listener, path, failures[k]);
    } else {
      ++result.Written;
      result.LastOutputPath = outputs[k];
      listener.OnOutput(path, outputs[k]);
    }
  }
  listener.OnProgress(total, total);
  SetOutcome(result, stop || listener.CancelRequested());
  return result;
}

}  // namespace ardenvale::engine
