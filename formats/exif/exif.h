#pragma once

// The EXIF block shared by the TIFF and JPEG codecs: a little TIFF stream
// holding the EXIF directory, the GPS one, the interoperability one and
// maybe a thumbnail page. Tags are kept in TIOParams::ExifEntries (values
// little-endian, with their directory); the helpers below read and change
// them by tag. The block is made of TIFF directories, so this code keeps the
// names of the TIFF namespace.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/exif/ifd.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"

namespace ardenvale::tiff {

enum TExifDir : uint8_t { edPrimary = 0, edExif = 1, edGps = 2, edInterop = 3 };

// Tags of the EXIF directory.
enum TExifTag : uint16_t {
  etExposureTime = 33434,
  etFNumber = 33437,
  etExposureProgram = 34850,
  etIsoSpeed = 34855,
  etExifVersion = 36864,
  etDateTimeOriginal = 36867,
  etDateTimeDigitized = 36868,
  etMakerNote = 37500,
  etUserComment = 37510,
  etFlashPixVersion = 40960,
  etColorSpace = 40961,
  etPixelXDimension = 40962,
  etPixelYDimension = 40963,
  etInteropIndex = 1,
  etInteropVersion = 2,
};

// Whether Tag of directory Dir is one that the parameters keep.
bool IsKeptExifTag(uint8_t dir, uint16_t tag);

// --- access to the kept tags
const TPxExifEntry* FindExif(const TIOParams& params, uint8_t dir, uint16_t tag);
// Element Index as a number; Absent when missing (the convention is -1, or
// -1000 for brightness, exposure bias and maximum aperture).
double ExifNumber(const TIOParams& params, uint8_t dir, uint16_t tag, double absent = -1,
                  uint32_t index = 0);
// ASCII text (up to the first zero), UTF-16 BYTE text of the Windows tags,
// or the text of a user comment.
std::string ExifText(const TIOParams& params, uint8_t dir, uint16_t tag);
void SetExifText(TIOParams& params, uint8_t dir, uint16_t tag, const std::string& text);
void SetExifShorts(TIOParams& params, uint8_t dir, uint16_t tag,
                   const std::vector<uint16_t>& values);
void SetExifLongs(TIOParams& params, uint8_t dir, uint16_t tag,
                  const std::vector<uint32_t>& values);
void SetExifRationals(TIOParams& params, uint8_t dir, uint16_t tag,
                      const std::vector<double>& values);
void SetExifBytes(TIOParams& params, uint8_t dir, uint16_t tag, uint16_t type,
                  const std::vector<uint8_t>& bytes);
// The Windows UTF-16 texts (40091..40095).
void SetExifUtf16(TIOParams& params, uint16_t tag, const std::string& utf8);
// User comment: "UNICODE" code and UTF-16 text when the text is not plain
// ASCII, else the "ASCII" code.
void SetExifUserComment(TIOParams& params, const std::string& utf8);
void RemoveExif(TIOParams& params, uint8_t dir, uint16_t tag);

// Reads the EXIF tags of a page directory (the primary-image tags listed by
// IsKeptExifTag) and the EXIF, GPS and interoperability directories it points
// to, into Params. Sets HasExif when an EXIF directory exists.
void ReadExifDirectories(TPxTIFFIFDReader& ifd, TIOParams& params);

// Adds the primary-image EXIF tags of Params to Ifd (a page being written)
// and writes the EXIF, GPS and interoperability directories through it.
void WriteExifDirectories(TPxTIFFIFDWriter& ifd, TIOParams& params);

// The thumbnail is the second page of the block's TIFF stream. Turning a page
// into pixels and back is the TIFF codec's work; it installs these routines
// when it registers. Until then blocks are parsed and built without their
// thumbnail.
struct TExifThumbnailCoder {
  // The page whose directory is at Offset of Reader (the block's TIFF data),
  // or null when it is no usable thumbnail.
  std::shared_ptr<const TPxBitmap> (*Read)(TByteReader& reader, const TTiffHeader& header,
                                           uint64_t offset) = nullptr;
  // Appends Thumbnail as page 1 to Block, which holds the block's TIFF data
  // up to its first directory. False when it could not.
  bool (*Append)(TPxMemoryStream& block, const TPxBitmap& thumbnail, int32_t jpegQuality) = nullptr;
};
void SetExifThumbnailCoder(const TExifThumbnailCoder& coder);

// Builds "Exif", two zero bytes and the TIFF stream of the EXIF block, with
// the thumbnail (Params.ExifThumbnail) as a second page. Empty when Params
// hold no EXIF data.
std::vector<uint8_t> BuildExifBlock(TIOParams& params);
// Parses a block (with or without the "Exif\0\0" prefix) into Params:
// tags, resolution, orientation, thumbnail (decoded when it is a JPEG of at
// most 400 pixels a side) and the raw block. False when it is not one.
bool ParseExifBlock(const uint8_t* data, size_t size, TIOParams& params);

}  // namespace ardenvale::tiff
