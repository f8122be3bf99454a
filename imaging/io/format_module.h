#pragma once

// The registration block of a file type. A format module fills one
// TFormatModule per type it serves and hands it to RegisterFormat() from its
// Register_<name>() function (formats/CMakeLists.txt calls every module's).
// The registry table, content detection, the load and save driver, the page
// counter and the engine's per-type rules all read these blocks; nothing else
// needs to know a module exists.
//
// Types whose readers belong to the platform (metafiles, camera raw, vector
// files) and types whose module is still to come have blocks of their own in
// imaging/io/platform_formats.cpp, so the registry lists them and loads fail
// with "no reader".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"
#include "imaging/core/types.h"

namespace ardenvale {

// Reads the page Params.ImageIndex() from Stream (positioned at the start of
// the image data) into Bitmap and fills Params. With PreviewOnly the reader
// fills Params only and decodes no pixels. Bad data: Progress.Fail(reason),
// return. Readers that find transparency may hand it back in Mask; the driver
// moves it into the bitmap's alpha channel.
using TReadProc = void (*)(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress, bool previewOnly,
                           std::unique_ptr<TPxMask>& mask);
// Writes Bitmap to Stream as configured by Params. Mask, when given, carries
// the bitmap's transparency (see TFormatModule::WriterTakesMask).
using TWriteProc = void (*)(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                            TProgressRec& progress, const TPxMask* mask);
// Counts pages or frames; 0 when the data is not of this type.
using TCountProc = int32_t (*)(TPxStream& stream);
// Content test: looks at the data from the reader's start, may move anywhere
// inside it, never reads outside it.
using TProbeProc = bool (*)(TByteReader& reader);
// Copies the data of Source to Dest with its EXIF block replaced by the one
// of Params; true when the copy reached the end and the block was written.
using TRewriteExifProc = bool (*)(TPxStream& source, TPxStream& dest, TIOParams& params,
                                  TProgressRec& progress);

// A file built page by page: the pages go to the stream it was opened on
// as they are added (or are kept until Finish), and Finish completes the
// file. Pages are added with their own parameters. Bad data or a short write:
// Progress.Fail(reason); the document then takes no more pages.
class TPageDocument {
 public:
  virtual ~TPageDocument() = default;
  virtual void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) = 0;
  // Writes what the file still lacks (a trailer, a table, the collected
  // images). Params are those of the last page.
  virtual void Finish(TIOParams& params, TProgressRec& progress) = 0;
  // Pages added so far.
  virtual int32_t PageCount() const = 0;
};
// Opens a document on Stream (empty, positioned at 0).
using TOpenDocumentProc = std::unique_ptr<TPageDocument> (*)(TPxStream& stream, TIOParams& params,
                                                             TProgressRec& progress);
// Inserts Bitmap into the existing file Path as page Params.ImageIndex;
// returns the new page count, 0 on failure (Progress.Fail()).
using TInsertPageProc = int32_t (*)(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                                    TProgressRec& progress);

// The pixel formats a writer accepts; the driver converts the attached image
// itself before writing when it has another one.
enum class TWriterInput : uint8_t {
  Any,
  BilevelOrRgb24,       // px1g or px24RGB, else converted to px24RGB
  BilevelRgb24OrRgb48,  // px1g, px24RGB or pxRGB48, else converted to px24RGB
};

struct TFormatModule {
  // --- the registry row
  int32_t FileType = 0;
  std::string FullName;
  // Read-side extensions: upper case, without dots, ";"-separated.
  std::string Extensions;
  // Save-side patterns ("*.TGA;*.WIN"): a save to a name matching them
  // chooses this type. Empty: no save name chooses it.
  std::string SavePatterns;
  // Page of the platform's parameter dialog; kept for completeness.
  uint16_t DialogPage = 0;
  // What the registry says of the type. A readable type without Read (a
  // platform format here) is listed but fails to load with "no reader".
  bool Readable = false;
  bool Writable = false;
  // A file can hold several images (pages, frames, icon entries).
  bool MultiPage = false;
  // False for types known only by their save patterns and content test (the
  // platform-codec types and video): they get no registry entry.
  bool InRegistry = true;

  // --- content detection
  TProbeProc Probe = nullptr;
  // Signature of the 12-byte header the driver writes before this type's
  // data when saving to a stream with StreamHeaders on ("JFIF", "PCX2",
  // "TIFF"); null when the type has none.
  const char* StreamSignature = nullptr;
  // An older writer's signature, still recognised when reading.
  const char* LegacyStreamSignature = nullptr;

  // --- the codec
  TReadProc Read = nullptr;
  TWriteProc Write = nullptr;
  TCountProc CountPages = nullptr;
  TRewriteExifProc RewriteExif = nullptr;
  // Files of several images: a document built page by page, and the
  // insertion of one page into an existing file.
  TOpenDocumentProc OpenDocument = nullptr;
  TInsertPageProc InsertPage = nullptr;

  // --- what the driver does around the codec
  TWriterInput WriterInput = TWriterInput::Any;
  // The writer gets the bitmap's alpha channel as a TPxMask.
  bool WriterTakesMask = false;
  // Before a load: gives the reader the driver's background colour.
  void (*PrepareRead)(TIOParams& params, TColor background) = nullptr;
  // After a load: the file's background colour for the driver; false when
  // the file had none.
  bool (*BackgroundOf)(const TIOParams& params, TColor& background) = nullptr;
  // When set, read and write capabilities follow it (the GIF coders can be
  // taken away at run time).
  void (*LiveCapabilities)(bool& readable, bool& writable) = nullptr;

  // --- what a conversion run needs to know
  // Output of this type keeps an alpha channel; other types get it blended
  // over white.
  bool KeepsAlpha = false;
  // Converting "to the source's own format" writes sources of this type in
  // this type; other sources become JPEG.
  bool KeepsSourceFormat = false;
};

// Registers Module, replacing an earlier block of the same type (a module
// replaces the placeholder of platform_formats.cpp). Built-in blocks only.
void RegisterFormat(TFormatModule module);
// The block of a type, or null. The pointer stays valid until the type is
// registered again or unregistered.
const TFormatModule* FindFormat(int32_t fileType);
// Restores the placeholder block, or removes the type (tests use it).
void UnregisterFormat(int32_t fileType);

// Every block, in code order.
std::vector<const TFormatModule*> RegisteredFormats();

// The block's reader, writer and page counter when the type has them and the
// registry says it can be read or written; null otherwise.
const TFormatModule* ReaderOf(int32_t fileType);
const TFormatModule* WriterOf(int32_t fileType);

}  // namespace ardenvale
