#include "engine/run.h"

#include <unistd.h>

#include <filesystem>

#include "engine/output_name.h"
#include "engine/output_params.h"
#include "engine/transform.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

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
  // Every folder is checked here: the access test asks whether this user may
  // create files in it.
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

struct RunState {
  TRunResult result;
  void Fail(TRunListener& l, const std::string& path, const std::string& reason) {
    result.FailedPaths.push_back(path);
    result.FailureText += "\r\n" + path;
    l.OnFailure(path, reason);
  }
};

std::string FileNameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

}  // namespace

TRunResult RunConversion(const TConvertOptions& o, const std::vector<TSourceEntry>& entries,
                         const std::string& outputFolder, const TPxBitmap* watermark,
                         TRunListener& listener) {
  RunState st;
  int64_t ticked = 0;
  for (const auto& e : entries) ticked += e.Ticked ? 1 : 0;
  const int64_t total = 200 * ticked;
  listener.OnProgress(0, total);

  TPxBitmap work;
  TImageIO loader;
  TImageIO saver;
  int64_t tag = 0;
  loader.OnProgress = [&](void*, int p) { listener.OnProgress(tag + p, total); };
  saver.OnProgress = loader.OnProgress;

  bool cancelled = false;
  if (o.HasOutputFormat()) {
    const std::string folder = WithTrailingSeparator(outputFolder);
    int64_t done = 0;
    for (const TSourceEntry& entry : entries) {
      if (listener.CancelRequested()) {
        if (listener.ConfirmStop()) {
          cancelled = true;
          break;
        }
      }
      tag = 200 * done;
      listener.OnEntry(FileNameOf(entry.Path));
      listener.OnProgress(tag, total);
      if (!entry.Ticked) continue;

      std::error_code ec;
      if (!fs::is_regular_file(entry.Path, ec)) {
        st.Fail(listener, entry.Path, "file not found");
        ++done;
        continue;
      }
      const TOutputType out = ResolveOutputType(o.Type, entry.Path);
      loader.AttachBitmap(nullptr);
      work.ReleaseImage(true);
      loader.Params().ClearInfo(0);
      int32_t w0 = 0, h0 = 0;
      if (!LoadSource(entry.Path, work, entry.Page, TChainMode::Batch, &loader, w0, h0)) {
        st.Fail(listener, entry.Path, "cannot be read");
        ++done;
        continue;
      }
      if (!TransformImage(o, work, watermark, w0, h0, TChainMode::Batch)) {
        st.Fail(listener, entry.Path, "processing failed");
        ++done;
        continue;
      }
      const std::string outPath =
          MakeOutputName(folder, BaseNameOf(FileNameOf(entry.Path)), out.Extension, o.Rename);
      st.result.LastOutputPath = outPath;
      saver.AttachBitmap(nullptr);
      saver.Params().ClearInfo(0);
      saver.AttachBitmap(&work);
      SetOutputParams(o, saver.Params(), loader.Params(), out.FileType, o.Type == ofOriginal);
      PrepareAlpha(o, work, out.FileType);
      tag = 200 * done + 100;
      bool written = false;
      try {
        written = WriteSingleFile(o, saver, work, out.FileType, outPath);
      } catch (const std::exception& e) {
        written = false;
      }
      if (written) {
        KeepExif(o, loader, out.FileType, outPath);
        ++st.result.Written;
        listener.OnOutput(entry.Path, outPath);
      } else {
        st.Fail(listener, entry.Path, "cannot be written");
      }
      ++done;
    }
  }
  saver.AttachBitmap(nullptr);
  loader.AttachBitmap(nullptr);
  listener.OnProgress(0, total);

  if (!st.result.FailedPaths.empty())
    st.result.Outcome = TRunOutcome::Failed;
  else if (cancelled || listener.CancelRequested())
    st.result.Outcome = TRunOutcome::Cancelled;
  else
    st.result.Outcome = TRunOutcome::Succeeded;
  return st.result;
}

}  // namespace ardenvale::engine
