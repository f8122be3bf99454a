/*
 * Names the numbers that TIFF directories store, for use with the directory reader and writer of
 * ifd.h. The enums are unscoped over uint16_t, so their values convert without a cast to the
 * uint16_t tag and type parameters there. The values are part of the file format and must not be
 * renumbered. TypeSize turns a stored type number into the element size needed to find the length
 * of an entry's data.
 */
#pragma once

// Tag numbers and field types of TIFF directories, and of the EXIF, GPS and
// interoperability directories that share the same structure.

#include <cstdint>

namespace ardenvale::tiff {

enum TTiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
  ttLong8 = 16,
  ttSLong8 = 17,
  ttIfd8 = 18,
};

// Bytes of one element of Type; 0 for an unknown type.
constexpr int TypeSize(uint16_t type) {
  // Takes a plain uint16_t because a file can hold a number that no enumerator has. The data
  // length is count times this size: three ttShort elements need 6 bytes, too many for the 4-byte
  // field of a classic entry, so they are stored outside it.
  switch (type) {
    case ttByte:
    case ttAscii:
    case ttSByte:
    case ttUndefined:
      return 1;
    case ttShort:
    case ttSShort:
      return 2;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIfd:
      return 4;
    case ttRational:
    case ttSRational:
    case ttDouble:
    case ttLong8:
    case ttSLong8:
    case ttIfd8:
      return 8;
    // Numbers 14 and 15 also end here. Test for 0 before dividing by the size, and do not take a
    // product of 0 for an empty entry.
    default:
      return 0;
  }
}

enum TTiffTag : uint16_t {
  tagNewSubfileType = 254,
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometric = 262,
  tagFillOrder = 266,
  tagDocumentName = 269,
  tagImageDescription = 270,
  tagMake = 271,
  tagModel = 272,
  tagStripOffsets = 273,
  tagOrientation = 274,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfig = 284,
  tagPageName = 285,
  tagXPosition = 286,
  tagYPosition = 287,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagPageNumber = 297,
  tagTransferFunction = 301,
  tagSoftware = 305,
  tagDateTime = 306,
  tagArtist = 315,
  tagPredictor = 317,
  tagWhitePoint = 318,
  tagPrimaryChromaticities = 319,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagCleanFaxData = 327,
  tagSubIFDs = 330,
  tagInkSet = 332,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagJpegTables = 347,
  tagJpegProc = 512,
  tagJpegInterchangeFormat = 513,
  tagJpegInterchangeFormatLength = 514,
  tagJpegRestartInterval = 515,
  tagJpegLosslessPredictors = 517,
  tagJpegPointTransforms = 518,
  tagJpegQTables = 519,
  tagJpegDCTables = 520,
  tagJpegACTables = 521,
  tagYCbCrCoefficients = 529,
  tagYCbCrSubSampling = 530,
  tagYCbCrPositioning = 531,
  tagReferenceBlackWhite = 532,
  tagXmp = 700,
  tagRating = 18246,
  tagCopyright = 33432,
  tagExposureTime = 33434,
  tagFNumber = 33437,
  tagIptc = 33723,
  tagPhotoshop = 34377,
  // The value of this entry, like that of tagGpsIfd and tagInteropIfd, is the offset of another
  // directory.
  tagExifIfd = 34665,
  tagIccProfile = 34675,
  tagGpsIfd = 34853,
  tagImageSourceData = 37724,
  tagXPTitle = 40091,
  tagXPComment = 40092,
  tagXPAuthor = 40093,
  tagXPKeywords = 40094,
  tagXPSubject = 40095,
  tagInteropIfd = 40965,
};

// Compression tag values.
enum TTiffCompressionTag : uint16_t {
  tcNone = 1,
  tcCcittRle = 2,
  tcCcittFax3 = 3,
  tcCcittFax4 = 4,
  tcLzw = 5,
  tcOldJpeg = 6,
  tcJpeg = 7,
  tcAdobeDeflate = 8,
  // Above 32767, so it needs an unsigned 16-bit type; a signed one would turn it into -32763.
  tcPackBits = 32773,
  // Names the same deflate compression as tcAdobeDeflate, so code that handles one value has to
  // handle both.
  tcDeflate = 32946,
};

// Photometric interpretation tag values.
enum TTiffPhotometricTag : uint16_t {
  // Zero is a real value here, so it cannot also stand for a missing tag.
  tpWhiteIsZero = 0,
  tpBlackIsZero = 1,
  tpRGB = 2,
  tpPalette = 3,
  tpMask = 4,
  tpSeparated = 5,
  tpYCbCr = 6,
  tpCIELab = 8,
  tpICCLab = 9,
  tpITULab = 10,
};

}  // namespace ardenvale::tiff
