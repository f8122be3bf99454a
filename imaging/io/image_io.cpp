/*
 * Loads and saves images, reads their parameters and builds files of several pages, using either a
 * registered codec block or the functions of a format added at run time. The entry points settle
 * the type, and the codec then runs inside Guarded, which turns exceptions into a failure status.
 * Aborting and Status are the shared state: Reset clears them, failures set them, and most results
 * are read from Aborting. File saves write through a TPxSafeFileWriter and commit only while
 * Aborting is unset. Finish tells the caller's handlers about the end, after failures too.
 */
#include "imaging/io/image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/mask.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"
#include "imaging/io/safe_file.h"

namespace ardenvale {

namespace {

constexpr const char* kNoBitmap = "Active layer does not contain bitmap";
constexpr const char* kUnknownContent = "the content matches no known image format";
using detect::kStreamHeaderSize;

// A read-only view of Length bytes of a parent stream starting at Offset: the
// codec of a stream with a stream header sees only its own image data.
class TPxWindowStream final : public TPxStream {
 public:
  // The parent is held by reference and must outlive the window. The window keeps its own
  // position, counted from offset.
  TPxWindowStream(TPxStream& parent, int64_t offset, int64_t length)
      : parent_(parent), offset_(offset), length_(length) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= length_) return 0;
    const int64_t n = std::min(count, length_ - pos_);
    // The parent is positioned before each read, so it does not matter where other code left it.
    parent_.Seek(offset_ + pos_);
    const int64_t got = parent_.Read(buffer, n);
    // A negative result is handed to the caller but must not move the position backwards.
    pos_ += std::max<int64_t>(got, 0);
    return got;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t position) override {
    // Positions past the end are accepted; Read then returns 0.
    pos_ = std::max<int64_t>(0, position);
    return pos_;
  }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return length_; }

 private:
  TPxStream& parent_;
  int64_t offset_;
  int64_t length_;
  int64_t pos_ = 0;
};

// What ReadStreamHeader found; start and length mean something only when found is true.
struct StreamHeader {
  bool found = false;
  int64_t start = 0;
  uint32_t length = 0;
  int64_t DataStart() const { return start + kStreamHeaderSize; }
  // Computed in 64 bits, so a large length cannot overflow. A header at 100 with length 500 has
  // its data from 112 up to 612.
  int64_t DataEnd() const { return DataStart() + length; }
};

// Reads a stream header of the type at the stream's position; without one the
// stream is put back where it was.
StreamHeader ReadStreamHeader(TPxStream& stream, int32_t fileType) {
  const TFormatModule* m = FindFormat(fileType);
  const char* signature = m ? m->StreamSignature : nullptr;
  if (!signature) return {};
  const int64_t start = stream.Position();
  uint8_t h[kStreamHeaderSize];
  const bool complete = stream.Read(h, kStreamHeaderSize) == kStreamHeaderSize;
  // Rewound even when a header is there; callers use DataStart and DataEnd and not the stream
  // position.
  stream.Seek(start);
  if (!complete) return {};
  // An older writer's signature is shorter and ends with a zero byte.
  const char* legacy = m->LegacyStreamSignature;
  // The current signature is compared over four bytes. The older one is compared with its closing
  // zero, so that a longer word with the same beginning does not match.
  const bool match = std::memcmp(h, signature, 4) == 0 ||
                     (legacy && std::memcmp(h, legacy, std::strlen(legacy) + 1) == 0);
  if (!match) return {};
  StreamHeader header;
  header.found = true;
  header.start = start;
  // The length is little-endian in bytes 8 to 11: 00 01 00 00 means 256. Bytes 4 to 7 are not
  // checked.
  header.length =
      uint32_t{h[8]} | (uint32_t{h[9]} << 8) | (uint32_t{h[10]} << 16) | (uint32_t{h[11]} << 24);
  return header;
}

// Works on the caller's bitmap, not on a copy, so a 48-bit image stays reduced to 24 bits after
// the save.
void ConvertToRgb24UnlessBilevel(TPxBitmap& bitmap) {
  if (bitmap.PixelFormat() != px1g && bitmap.PixelFormat() != px24RGB)
    bitmap.SetPixelFormat(px24RGB);
}

// Writers that take only some pixel formats get the attached image itself
// converted.
void ConvertBeforeWriting(TPxBitmap& bitmap, TWriterInput input) {
  switch (input) {
    case TWriterInput::Any:
      return;
    case TWriterInput::BilevelRgb24OrRgb48:
      // 48-bit pixels are kept only for this kind of writer; every other case that leaves the
      // switch by break shares the conversion below.
      if (bitmap.PixelFormat() == pxRGB48) return;
      break;
    case TWriterInput::BilevelOrRgb24:
      break;
  }
  ConvertToRgb24UnlessBilevel(bitmap);
}

std::string FormatName(int32_t fileType) {
  const TFormatModule* m = FindFormat(fileType);
  if (m && !m->FullName.empty()) return m->FullName;
  // Failure messages need some name even for a type without a block, for instance "file type 7"
  // for code 7.
  return "file type " + std::to_string(fileType);
}

// A mask handed back by a reader becomes the bitmap's alpha channel; a mask
// that does not fit the image is dropped rather than giving the image an
// alpha channel of another size.
void MoveMaskToAlpha(std::unique_ptr<TPxMask>& mask, TPxBitmap& bitmap) {
  if (!mask) return;
  if (!bitmap.IsEmpty() && mask->Width() == bitmap.Width() && mask->Height() == bitmap.Height())
    MaskToAlphaChannel(mask.get(), bitmap);
  // The mask is released whether or not it was used.
  mask.reset();
}

bool IsUrl(const std::string& name) {
  std::string head = name.substr(0, 8);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.starts_with("http://") || head.starts_with("https://") || head.starts_with("ftp://");
}

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The platform opens a folder like a file and then reads nothing from it, with
// a meaningless size; refuse it the way an unreadable file is refused.
TPxFileStream OpenForReading(const std::string& fileName) {
  std::error_code ec;
  // When the lookup itself fails, this is false and the open below reports the reason.
  if (std::filesystem::is_directory(fileName, ec))
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(EISDIR),
                      std::strerror(EISDIR));
  return TPxFileStream(fileName, TPxFileStream::Mode::Read);
}

const TPxFileFormatInfo* AddedFormat(int32_t fileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(fileType);
  // Null for built-in types, which is how callers choose between the codec blocks and the
  // functions of an added format.
  return info && !info->InternalFormat ? info : nullptr;
}

}  // namespace

// Each initialiser uses the one before it, and members are initialised in the order of their
// declaration, so the class must declare them in this order.
TImageIO::TImageIO()
    : ownBitmap_(std::make_unique<TPxBitmap>()),
      bitmap_(ownBitmap_.get()),
      params_(std::make_unique<TIOParams>(bitmap_, false)) {}

TImageIO::TImageIO(TPxBitmap* bitmap) : TImageIO() {
  AttachBitmap(bitmap);
}

// The file and page builder of a document in progress. Members are destroyed in reverse order, so
// Builder goes before File, whose stream it was opened on; keep File declared first.
struct TImageIO::TOpenDocument {
  int32_t FileType = ftUnknown;
  std::unique_ptr<TPxSafeFileWriter> File;
  std::unique_ptr<TPageDocument> Builder;
};

// An open document is dropped: its temporary file goes, its name keeps what
// it held.
TImageIO::~TImageIO() = default;

void TImageIO::AttachBitmap(TPxBitmap* bitmap) {
  if (bitmap == bitmap_) return;
  bitmap_ = bitmap;
  // Attaching another bitmap, or null, frees the one made by the constructor, so pointers to it
  // end here. An attached bitmap is not owned and has to stay alive while it is attached.
  if (!bitmap || bitmap != ownBitmap_.get()) ownBitmap_.reset();
  params_->SetOwnerImage(bitmap_);
}

TIOParams& TImageIO::Params() {
  // The parameters carried by the bitmap take precedence over the object's own. The reference can
  // therefore change with the bitmap and should not be kept across AttachBitmap.
  if (bitmap_ && bitmap_->Params()) return *bitmap_->Params();
  return *params_;
}

TProgressRec TImageIO::MakeProgress(bool withCallback) {
  TProgressRec progress(Aborting, &Status);
  // The callback captures this object, so the record must not outlive it. Parameter reads pass
  // false and report no progress while they run.
  if (withCallback) progress.Callback = [this](void*, int percent) { DispatchProgress(percent); };
  progress.Sender = this;
  return progress;
}

void TImageIO::DispatchProgress(int percent) {
  if (!OnProgress) return;
  // Only a change made by the handler counts as a cancellation. After a failure Aborting is
  // already true when Finish reports 100 percent, and the recorded reason must survive that call.
  const bool before = Aborting;
  OnProgress(this, std::clamp(percent, 0, 100));
  // The handler asked the codec to stop.
  if (Aborting && !before) Status.SetFailure(frCancelled, {});
}

void TImageIO::Finish() {
  // Progress comes before OnFinishWork. Callers that return !Aborting read it after this call, so
  // a handler that cancels at 100 percent still turns their result to false.
  DispatchProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::RequireBitmap() const {
  // Working without a bitmap is reported by an exception, not through Status.
  if (!bitmap_) throw EPxException(kNoBitmap);
}

void TImageIO::Reset() {
  Aborting = false;
  Status.Clear();
}

void TImageIO::Fail(TIOFailure category, std::string detail) {
  Aborting = true;
  Status.SetFailure(category, std::move(detail));
}

void TImageIO::ExplainFailure(TIOFailure fallback) {
  // Gives a reason only to an abort that has none; a reason recorded by the codec stays, and a
  // successful run is not touched.
  if (Aborting && !Status.HasFailure()) Status.SetFailure(fallback, {});
}

namespace {

// Runs a codec call; what it throws becomes a failure with a reason.
template <class TCall>
void Guarded(TImageIO& io, TCall&& call) {
  try {
    // The handlers go from narrow to wide types. bad_alloc is itself a std::exception and would be
    // reported as corrupt data if that handler came first.
    call();
  } catch (const std::bad_alloc&) {
    io.Aborting = true;
    io.Status.SetFailure(frOutOfMemory, {});
  } catch (const EFileError& e) {
    io.Aborting = true;
    io.Status.SetFailure(frIOError, e.Reason().empty() ? e.what() : e.Reason());
  } catch (const std::exception& e) {
    io.Aborting = true;
    io.Status.SetFailure(frCorrupt, e.what());
  } catch (...) {
    io.Aborting = true;
    io.Status.SetFailure(frCorrupt, {});
  }
}

std::string OpenErrorText(const EFileError& e) {
  return e.Reason().empty() ? e.what() : e.Reason();
}

}  // namespace

// --- loading

bool TImageIO::LoadFromFile(const std::string& fileName, bool checkContent) {
  Reset();
  // Set before any work, so that the early return without a bitmap leaves the object in a failed
  // state.
  Aborting = true;
  if (!bitmap_) return false;
  if (IsUrl(fileName)) {
    // Images named by an address are not downloaded.
    Fail(frUnsupported, "images named by an address are not downloaded");
    Finish();
    return false;
  }
  // The .avi extension is tested directly, because video types have no registry entry.
  const int32_t byName =
      LowerExtension(fileName) == ".avi" ? ftAVI : FileTypeFromFileName(fileName);
  bool loaded = false;
  if (byName != ftUnknown) loaded = LoadFromFileFormat(fileName, byName);
  int32_t byContent = ftUnknown;
  if (!loaded && checkContent) {
    byContent = FindFileFormat(fileName, 0);
    // A type that has just failed by name is not tried again. Otherwise the second attempt starts
    // with Reset, so its outcome replaces the first failure; the handlers see one finish for each
    // attempt.
    if (byContent != ftUnknown && byContent != byName)
      loaded = LoadFromFileFormat(fileName, byContent);
  }
  // True only when no load was attempted. In the other cases LoadFromFileFormat has already
  // recorded the outcome and called Finish.
  if (byName == ftUnknown && !(checkContent && byContent != ftUnknown)) {
    FailUnreadable(fileName);
    Finish();
  }
  return loaded;
}

// A file that no reader was chosen for: the file system's reason when it
// cannot be opened, else that its content is unknown.
void TImageIO::FailUnreadable(const std::string& fileName) {
  try {
    // Opened only to learn whether it can be; the stream closes at the end of the block.
    TPxFileStream probe = OpenForReading(fileName);
  } catch (const EFileError& e) {
    Fail(frIOError, OpenErrorText(e));
    return;
  }
  Fail(frUnknownFormat, kUnknownContent);
}

bool TImageIO::LoadFromFileFormat(const std::string& fileName, int32_t fileType) {
  if (!bitmap_) return false;
  Reset();
  if (fileName.empty() || IsUrl(fileName)) {
    Fail(fileName.empty() ? frIOError : frUnsupported,
         fileName.empty() ? "no file name" : "images named by an address are not downloaded");
    Finish();
    return false;
  }
  // Mode 0 goes by the content, except that a raw or run-time format's extension can still decide.
  if (fileType == ftUnknown) fileType = FindFileFormat(fileName, 0);
  if (fileType == ftUnknown) {
    FailUnreadable(fileName);
    Finish();
    return false;
  }
  try {
    // Added formats are handled first, because ReaderOf looks only at codec blocks.
    if (AddedFormat(fileType)) return LoadAddedFormat(fileName, fileType);
    if (!ReaderOf(fileType)) {
      Fail(frNoReader, FormatName(fileType));
      Finish();
      return false;
    }
    TPxFileStream stream = OpenForReading(fileName);
    return LoadCore(stream, fileType, &fileName);
  } catch (const EFOpenError& e) {
    // Catches the opening error from here and from LoadAddedFormat. Errors inside a codec do not
    // get this far, since Guarded has turned them into a status.
    Fail(frIOError, OpenErrorText(e));
    Finish();
    return false;
  }
}

bool TImageIO::LoadFromStream(TPxStream& stream, int32_t fileType) {
  RequireBitmap();
  Reset();
  // Detection puts the stream back where it was, so the load starts at the same position.
  if (fileType == ftUnknown) fileType = FindStreamFormat(stream);
  if (fileType == ftUnknown) {
    Fail(frUnknownFormat, kUnknownContent);
    Finish();
    return false;
  }
  if (const TPxFileFormatInfo* info = AddedFormat(fileType)) {
    // Recorded in advance for a format without a read function; when there is one, the Reset below
    // withdraws it.
    Fail(frNoReader, info->FullName);
    TIOParams& params = Params();
    params.ClearInfo(0);
    params.FileType = ftUnknown;
    if (info->ReadFunction) {
      TProgressRec progress = MakeProgress();
      Reset();
      params.FileType = fileType;
      Guarded(*this, [&] { info->ReadFunction(stream, *bitmap_, params, progress, false); });
      ExplainFailure(frCorrupt);
    }
    Finish();
    return !Aborting;
  }
  return LoadCore(stream, fileType, nullptr);
}

bool TImageIO::LoadFileOfType(const std::string& fileName, int32_t fileType) {
  RequireBitmap();
  // An error on opening goes to the caller as an exception here, unlike in LoadFromFileFormat.
  TPxFileStream stream = OpenForReading(fileName);
  return LoadCore(stream, fileType, &fileName);
}

bool TImageIO::LoadStreamOfType(TPxStream& stream, int32_t fileType) {
  RequireBitmap();
  return LoadCore(stream, fileType, nullptr);
}

bool TImageIO::LoadCore(TPxStream& stream, int32_t fileType, const std::string* fileName) {
  Reset();
  TProgressRec progress = MakeProgress();
  const TFormatModule* codec = ReaderOf(fileType);
  if (!bitmap_ || !codec) {
    Fail(frNoReader, FormatName(fileType));
    Finish();
    return false;
  }
  TIOParams& params = Params();
  params.ClearInfo(0);

  // Only stream loads know the stream header; a file is the image itself.
  const StreamHeader header = fileName ? StreamHeader{} : ReadStreamHeader(stream, fileType);

  // Comes after ClearInfo, so that what it puts into the parameters is not cleared again.
  if (codec->PrepareRead) codec->PrepareRead(params, Background);
  // Removed before the read, so that a file without transparency does not end up with the previous
  // image's alpha channel.
  bitmap_->RemoveAlphaChannel(false);

  std::unique_ptr<TPxMask> mask;
  Guarded(*this, [&] {
    if (header.found) {
      // The declared length is limited to what the stream holds: a header that says 500 with 300
      // bytes after it gives a window of 300, and with nothing after it a window of 0.
      const int64_t length =
          std::clamp<int64_t>(stream.Size() - header.DataStart(), 0, header.length);
      TPxWindowStream window(stream, header.DataStart(), length);
      codec->Read(window, *bitmap_, params, progress, false, mask);
    } else {
      codec->Read(stream, *bitmap_, params, progress, false, mask);
    }
  });
  ExplainFailure(frCorrupt);
  MoveMaskToAlpha(mask, *bitmap_);

  const auto& g = PxGlobalSettings();
  // A resolution below 2 counts as missing and gets the global default; 2 itself is kept.
  if (params.DpiX() < 2) params.SetDpiX(g.DefaultDpiX);
  if (params.DpiY() < 2) params.SetDpiY(g.DefaultDpiY);
  if (fileName) params.FileName = *fileName;
  params.FileType = fileType;

  if (codec->BackgroundOf) {
    // Starts from the present colour and is stored only when the codec reports one, so a file
    // without a background leaves the driver's colour alone.
    TColor background = Background;
    if (codec->BackgroundOf(params, background)) Background = background;
  }
  // Moves to the end the header declares, not to where the codec stopped, so that data stored
  // after the image can be read next.
  if (header.found) stream.Seek(header.DataEnd());
  Finish();
  return !Aborting;
}

bool TImageIO::LoadAddedFormat(const std::string& fileName, int32_t fileType) {
  const TPxFileFormatInfo* info = AddedFormat(fileType);
  TIOParams& params = Params();
  params.ClearInfo(0);
  params.FileName.clear();
  // The type stays unknown until a read function has been found and the file has been opened.
  params.FileType = ftUnknown;
  if (!info || !info->ReadFunction) {
    Fail(frNoReader, info ? info->FullName : FormatName(fileType));
    Finish();
    return false;
  }
  // May throw EFOpenError, which LoadFromFileFormat turns into a status.
  TPxFileStream stream = OpenForReading(fileName);
  TProgressRec progress = MakeProgress();
  Reset();
  params.FileName = fileName;
  params.FileType = fileType;
  Guarded(*this, [&] { info->ReadFunction(stream, *bitmap_, params, progress, false); });
  ExplainFailure(frCorrupt);
  Finish();
  return !Aborting;
}

// --- parameter reads

bool TImageIO::ReadParamsFromFile(const std::string& fileName, bool byExtension) {
  Reset();
  int32_t fileType = byExtension ? FileTypeFromFileName(fileName) : ftUnknown;
  // Mode 2 falls back on the extension when the content is not recognised.
  if (fileType == ftUnknown) fileType = FindFileFormat(fileName, 2);
  if (fileType == ftUnknown) {
    Params().FileType = ftUnknown;
    FailUnreadable(fileName);
    Finish();
    return false;
  }
  TPxFileStream stream = OpenForReading(fileName);
  const bool ok = ReadParamsCore(stream, fileType);
  // The name is recorded whether or not the read succeeded.
  Params().FileName = fileName;
  Finish();
  return ok;
}

bool TImageIO::ReadParamsFromStream(TPxStream& stream, int32_t fileType) {
  Reset();
  if (fileType == ftUnknown) fileType = FindStreamFormat(stream);
  if (fileType == ftUnknown) {
    Params().FileType = ftUnknown;
    Fail(frUnknownFormat, kUnknownContent);
    Finish();
    return false;
  }
  const StreamHeader header = ReadStreamHeader(stream, fileType);
  bool ok = false;
  if (header.found) {
    // The same limit as in LoadCore: the codec sees no more than the header declares and the
    // stream holds.
    const int64_t length =
        std::clamp<int64_t>(stream.Size() - header.DataStart(), 0, header.length);
    TPxWindowStream window(stream, header.DataStart(), length);
    ok = ReadParamsCore(window, fileType);
    stream.Seek(header.DataEnd());
  } else {
    ok = ReadParamsCore(stream, fileType);
  }
  Finish();
  return ok;
}

bool TImageIO::ReadParamsCore(TPxStream& stream, int32_t fileType) {
  TIOParams& params = Params();
  params.FileType = fileType;
  params.ClearInfo(0);
  TProgressRec progress = MakeProgress(false);
  Reset();
  bool called = false;
  // Readers get a scratch image so the attached one stays as it is.
  TPxBitmap scratch;
  if (const TPxFileFormatInfo* info = AddedFormat(fileType)) {
    if (info->ReadFunction) {
      Guarded(*this, [&] { info->ReadFunction(stream, scratch, params, progress, true); });
      called = true;
    }
  } else if (const TFormatModule* codec = ReaderOf(fileType)) {
    std::unique_ptr<TPxMask> mask;
    // The true argument asks for parameters only. A mask the reader hands back is dropped with
    // this block.
    Guarded(*this, [&] { codec->Read(stream, scratch, params, progress, true, mask); });
    called = true;
  }
  if (!called) {
    Fail(frNoReader, FormatName(fileType));
    return false;
  }
  if (Aborting) {
    ExplainFailure(frCorrupt);
    // A failed read must not leave parameters that still claim a type.
    params.FileType = ftUnknown;
    return false;
  }
  return true;
}

// --- saving

bool TImageIO::SaveToFile(const std::string& fileName, int32_t fileType) {
  if (fileName.empty()) return false;
  // A type that is not given is looked for in steps: an added format with this extension, the
  // built-in save patterns, the type in the parameters, and at last JPEG. Each step runs only
  // while the type is still unset.
  if (fileType <= 0) {
    const TPxFileFormatInfo* byExtension =
        FindByExtension(std::filesystem::path(fileName).extension().string());
    // Built-in types are left to the save patterns, which can differ from the extensions they are
    // read by.
    if (byExtension && !byExtension->InternalFormat) fileType = byExtension->FileType;
  }
  if (fileType <= 0) fileType = SaveFileTypeFromFileName(fileName);
  if (fileType <= 0) fileType = Params().FileType;
  if (fileType <= 0) fileType = ftJPEG;
  // Documents and vector files may be written without raster content.
  if (fileType != ftPDF && fileType != ftLYR && fileType != ftSVG) RequireBitmap();

  if (AddedFormat(fileType)) return SaveAddedFormat(fileName, fileType);
  if (!WriterOf(fileType) || !bitmap_) {
    Reset();
    Fail(frNoWriter, FormatName(fileType));
    Finish();
    return false;
  }
  return SaveFileOfType(fileName, fileType);
}

bool TImageIO::SaveToStream(TPxStream& stream, int32_t fileType) {
  // A stream has no name to go by, so the type in the parameters comes next and then JPEG.
  if (fileType <= 0) fileType = Params().FileType;
  if (fileType <= 0) fileType = ftJPEG;
  if (const TPxFileFormatInfo* info = AddedFormat(fileType)) {
    Reset();
    Fail(frNoWriter, info->FullName);
    if (bitmap_ && info->WriteFunction) {
      TProgressRec progress = MakeProgress();
      // Writers of added formats receive px1g or px24RGB only.
      ConvertToRgb24UnlessBilevel(*bitmap_);
      Reset();
      Guarded(*this, [&] { info->WriteFunction(stream, *bitmap_, Params(), progress); });
      ExplainFailure(frIOError);
    }
    Finish();
    return !Aborting;
  }
  SaveCore(stream, fileType, true);
  // SaveCore does not call Finish itself, because file saves must commit before the end is
  // reported.
  Finish();
  return !Aborting;
}

bool TImageIO::SaveFileOfType(const std::string& fileName, int32_t fileType) {
  RequireBitmap();
  Reset();
  if (!WriterOf(fileType)) {
    Fail(frNoWriter, FormatName(fileType));
    Finish();
    return false;
  }
  // If the temporary file cannot be created, the constructor's exception leaves the object marked
  // as failed. SaveCore clears the flag when it starts.
  Aborting = true;
  TPxSafeFileWriter file(fileName);
  SaveCore(file.Stream(), fileType, false);
  CommitOrExplain(file);
  if (!Aborting) {
    // Recorded only after the commit, so a failed save leaves the old name and type in the
    // parameters.
    Params().FileName = fileName;
    Params().FileType = fileType;
  }
  Finish();
  return !Aborting;
}

// A file system that refused a write is the cause, whatever the writer
// concluded from the short write.
void TImageIO::CommitOrExplain(TPxSafeFileWriter& file) {
  if (const int error = file.Stream().WriteErrno()) {
    Aborting = true;
    // Assigned directly, so it replaces any reason the writer has recorded.
    Status.Failure = {frIOError, std::strerror(error)};
    return;
  }
  // Returning without a commit leaves the target name with what it held before.
  if (Aborting) return;
  if (!file.Commit()) {
    // The commit can meet a write error of its own; when no number was kept, a general I/O error
    // is reported.
    const int error = file.Stream().WriteErrno();
    Fail(frIOError, std::strerror(error ? error : EIO));
  }
}

bool TImageIO::SaveStreamOfType(TPxStream& stream, int32_t fileType) {
  RequireBitmap();
  SaveCore(stream, fileType, true);
  Finish();
  return !Aborting;
}

void TImageIO::SaveCore(TPxStream& stream, int32_t fileType, bool toStream) {
  Reset();
  TProgressRec progress = MakeProgress();
  const TFormatModule* codec = WriterOf(fileType);
  if (!bitmap_ || !codec) {
    Fail(frNoWriter, FormatName(fileType));
    return;
  }
  // Done before anything is written and before the mask is taken, so both the header and the mask
  // belong to the converted image.
  ConvertBeforeWriting(*bitmap_, codec->WriterInput);

  const char* signature = toStream && StreamHeaders ? codec->StreamSignature : nullptr;
  const int64_t headerPos = stream.Position();
  if (signature) {
    TByteWriter w(stream);
    w.Bytes(signature, 4);
    // Four zero bytes and a place for the length, which is known only after the codec has written.
    w.Zeros(8);
  }

  std::unique_ptr<TPxMask> mask;
  // The mask is a separate object that has to last through the Write call below.
  if (codec->WriterTakesMask && bitmap_->HasAlphaChannel()) {
    mask = std::make_unique<TPxMask>();
    mask->FromAlphaChannel(*bitmap_->AlphaChannelIfAny());
  }
  Guarded(*this, [&] { codec->Write(stream, *bitmap_, Params(), progress, mask.get()); });
  ExplainFailure(frIOError);

  if (signature) {
    const int64_t end = stream.Position();
    // The writer must leave the stream at the end of its data. With the header at 100 and the end
    // at 612 the length is 612 - 100 - 12 = 500. It is capped because the field has 32 bits.
    const int64_t length = std::max<int64_t>(0, end - headerPos - kStreamHeaderSize);
    stream.Seek(headerPos + 8);
    TByteWriter w(stream);
    w.U32LE(static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX)));
    // Back to the end, so that whatever is written next does not overwrite the image.
    stream.Seek(end);
  }
}

bool TImageIO::SaveAddedFormat(const std::string& fileName, int32_t fileType) {
  const TPxFileFormatInfo* info = AddedFormat(fileType);
  Reset();
  if (!info || !info->WriteFunction || !bitmap_) {
    Fail(frNoWriter, info ? info->FullName : FormatName(fileType));
    Finish();
    return false;
  }
  Aborting = true;
  TProgressRec progress = MakeProgress();
  ConvertToRgb24UnlessBilevel(*bitmap_);
  TPxSafeFileWriter file(fileName);
  // Raised only while the file was being opened. It has to be down before the writer runs, because
  // ExplainFailure and CommitOrExplain would take it for a failure.
  Aborting = false;
  Guarded(*this, [&] { info->WriteFunction(file.Stream(), *bitmap_, Params(), progress); });
  ExplainFailure(frIOError);
  CommitOrExplain(file);
  if (!Aborting) {
    Params().FileName = fileName;
    Params().FileType = fileType;
  }
  Finish();
  return !Aborting;
}

bool TImageIO::RewriteJpegExif(const std::string& fileName) {
  Reset();
  TProgressRec progress = MakeProgress();
  const TFormatModule* jpeg = FindFormat(ftJPEG);
  const TRewriteExifProc rewrite = jpeg ? jpeg->RewriteExif : nullptr;
  std::vector<uint8_t> data;
  if (!rewrite) {
    Fail(frNoWriter, FormatName(ftJPEG));
    Finish();
    return false;
  }
  if (!ReadWholeFile(fileName, data)) {
    Fail(frIOError, std::strerror(errno ? errno : EIO));
    Finish();
    return false;
  }
  // The whole file is in memory, so the rewritten copy can replace the file it came from.
  TPxMemoryStream source(std::move(data));
  TPxMemoryStream output;
  output.Data().reserve(source.Data().size());
  bool ok = false;
  Guarded(*this, [&] { ok = rewrite(source, output, Params(), progress); });
  if (!ok) ExplainFailure(frCorrupt);
  if (ok) {
    // The position marks the end of the copy; anything the buffer holds beyond it is cut off.
    output.Data().resize(static_cast<size_t>(output.Position()));
    TPxSafeFileWriter file(fileName);
    ok = file.Stream().WriteAll(output.Data().data(), static_cast<int64_t>(output.Data().size()));
    CommitOrExplain(file);
    // Success needs both the complete write and a commit without failure.
    ok = ok && !Aborting;
  }
  Finish();
  return ok;
}

// --- files of several images

bool TImageIO::BeginDocument(const std::string& fileName, int32_t fileType) {
  // A document still open is given up without a commit before the new one starts.
  DropDocument();
  Reset();
  TProgressRec progress = MakeProgress();
  const TFormatModule* m = WriterOf(fileType);
  if (!m || !m->OpenDocument) {
    Fail(frNoWriter, FormatName(fileType) + " files of several pages");
    Finish();
    return false;
  }
  auto document = std::make_unique<TOpenDocument>();
  document->FileType = fileType;
  try {
    document->File = std::make_unique<TPxSafeFileWriter>(fileName);
  } catch (const EFileError& e) {
    Fail(frIOError, OpenErrorText(e));
    Finish();
    return false;
  }
  Guarded(*this, [&] {
    // The builder works on the stream of File, so the two are kept together in one TOpenDocument.
    document->Builder = m->OpenDocument(document->File->Stream(), Params(), progress);
  });
  if (Aborting || !document->Builder) {
    ExplainFailure(frIOError);
    Finish();
    return false;
  }
  // Stored only once both parts exist. The other document methods rely on this and use Builder and
  // File without testing them.
  document_ = std::move(document);
  Finish();
  return true;
}

bool TImageIO::AddDocumentPage() {
  Reset();
  TProgressRec progress = MakeProgress();
  if (!document_) {
    Fail(frIOError, "no document is open");
    Finish();
    return false;
  }
  RequireBitmap();
  // A page that fails leaves the document open; the caller still has to end or drop it.
  Guarded(*this, [&] { document_->Builder->AddPage(*bitmap_, Params(), progress); });
  ExplainFailure(frIOError);
  Finish();
  return !Aborting;
}

bool TImageIO::EndDocument() {
  Reset();
  TProgressRec progress = MakeProgress();
  if (!document_) {
    Finish();
    return false;
  }
  // Taken out of the member first, so every return below closes the document, whether it succeeded
  // or not.
  std::unique_ptr<TOpenDocument> document = std::move(document_);
  // An empty document is a failure and is not committed.
  if (document->Builder->PageCount() == 0) {
    Fail(frIOError, "the document has no pages");
    Finish();
    return false;
  }
  Guarded(*this, [&] { document->Builder->Finish(Params(), progress); });
  ExplainFailure(frIOError);
  // Released before the commit, so nothing the builder does on destruction can touch the stream
  // afterwards.
  document->Builder.reset();
  try {
    CommitOrExplain(*document->File);
  } catch (const EFileError& e) {
    Fail(frIOError, OpenErrorText(e));
  }
  // Only the type is recorded here; the file name in the parameters stays as it was.
  if (!Aborting) Params().FileType = document->FileType;
  Finish();
  return !Aborting;
}

void TImageIO::DropDocument() {
  document_.reset();
}

bool TImageIO::DocumentOpen() const {
  return document_ != nullptr;
}

int32_t TImageIO::DocumentPageCount() const {
  return document_ ? document_->Builder->PageCount() : 0;
}

int32_t TImageIO::InsertPage(const std::string& fileName, int32_t fileType) {
  RequireBitmap();
  Reset();
  TProgressRec progress = MakeProgress();
  const TFormatModule* m = WriterOf(fileType);
  if (!m || !m->InsertPage) {
    Fail(frNoWriter, FormatName(fileType) + " pages");
    Finish();
    return 0;
  }
  int32_t pages = 0;
  // The codec changes the file by its path; no TPxSafeFileWriter is set up here.
  Guarded(*this, [&] { pages = m->InsertPage(fileName, *bitmap_, Params(), progress); });
  ExplainFailure(frIOError);
  // A count returned by a run that failed is discarded. This is settled before Finish, so a
  // handler that cancels at 100 percent does not change the result.
  if (Aborting) pages = 0;
  Finish();
  return pages;
}

}  // namespace ardenvale
