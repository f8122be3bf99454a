#pragma once

// The table of image file formats known to the imaging code, the rules that
// give a file type from a name or an extension, and content detection.

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/file_types.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reader, writer and content test of a format added at run time. For the
// built-in formats the reader and writer are placeholders that only mark the
// format as readable or writable; the driver reaches the
// built-in codecs through their registration blocks (imaging/io/format_module.h).
using TPxReadFunction = std::function<void(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                                           TProgressRec& progress, bool previewOnly)>;
using TPxWriteFunction = std::function<void(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                                            TProgressRec& progress)>;
using TPxTryFunction = std::function<bool(TPxStream& stream, int32_t fileType)>;

struct TPxFileFormatInfo {
  int32_t FileType = 0;
  std::string FullName;
  // ";"-separated, upper case, without dots.
  std::string Extensions;
  // Page of the platform's parameter dialog; kept for completeness.
  uint16_t DialogPage = 0;
  bool InternalFormat = false;
  TPxReadFunction ReadFunction;
  TPxWriteFunction WriteFunction;
  TPxTryFunction TryFunction;

  int ExtensionCount() const;
  // The Index-th item of Extensions; empty outside the list.
  std::string Extension(int index) const;
};

// --- registry lookups

// The entry of a code, or null (0 and unknown codes).
const TPxFileFormatInfo* FileFormatInfo(int32_t fileType);
// Entries in registration order (for building open-dialog filters).
int FileFormatCount();
const TPxFileFormatInfo* FileFormatByIndex(int index);
// "*.tif;*.tiff..." of the entry's extensions, lower case, in list order.
std::string ExtensionFilter(int32_t fileType);
// Entry whose extension equals Ext (with or without its dot, any case).
const TPxFileFormatInfo* FindByExtension(const std::string& ext);
// Code of FindByExtension; the video types known only by extension; else 0.
int32_t FileTypeFromExtension(const std::string& ext);
int32_t FileTypeFromFileName(const std::string& fileName);
// True when Ext (with or without its dot) is one of the "*.ext;*.ext" Patterns.
bool ExtensionMatches(const std::string& ext, const std::string& patterns);
// The type a save to FileName chooses by its extension; a fixed list that
// differs a little from the registry (see the list in registry.cpp).
int32_t SaveFileTypeFromFileName(const std::string& fileName);

// The "*.ext;*.ext" patterns of the formats served by the platform's imaging
// codecs (empty by default; "-" switches them off for detection). This system
// has no such service, so the setting only steers the lookups.
std::string OtherPlatformFormats();
void SetOtherPlatformFormats(const std::string& patterns);

// Adds a format at run time (its InternalFormat is forced to false); false
// when the code belongs to a built-in entry. An added entry with the code of
// an earlier added entry replaces it.
bool AddFileFormat(TPxFileFormatInfo info);
// Removes an added format; built-in entries stay.
void RemoveFileFormat(int32_t fileType);

// --- content detection

// File type of the data at the stream's position, 0 when unknown. Never
// throws; the position is the same afterwards.
int32_t FindStreamFormat(TPxStream& stream);
// Content type reconciled with the extension's entry. VerifyMode 0: the
// content; 1: the content only when it agrees with the extension; 2: the
// content, else the extension's type. 0 for a file that cannot be opened.
int32_t FindFileFormat(const std::string& fileName, int verifyMode);
// Video extensions give VideoResult; else whether the extension's entry can
// be read.
bool CanReadFile(const std::string& fileName, bool videoResult);
// Pages or frames in the file, counted by the codec of its type when it has
// a counter; 1 otherwise.
int32_t ImageCountInFile(const std::string& fileName);

}  // namespace ardenvale
