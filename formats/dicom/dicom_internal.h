#pragma once

// The parts of the DICOM reader, each testable on its own: value
// representations and the data dictionary, the element walk that fills the
// tag list and the image attributes, the grey mapping and the lossless JPEG
// decoder.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/dicom_tags.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"

namespace ardenvale::dicom {

// --- value representations

enum TDicomVR : uint8_t {
  vrAE = 0,
  vrAS,
  vrAT,
  vrCS,
  vrDA,
  vrDS,
  vrDT,
  vrFD,
  vrFL,
  vrIS,
  vrLO,
  vrLT,
  vrOB,
  vrOF,
  vrOW,
  vrPN,
  vrSH,
  vrSL,
  vrSQ,
  vrSS,
  vrST,
  vrTM,
  vrUI,
  vrUL,
  vrUN,
  vrUR,
  vrUS,
  vrUT,
  vrAmbiguous = 28,  // dictionary only: US or SS, OB or OW, ...
  vrNone = 29,       // items and delimiters
  // Representations added to the standard later; files carry them in
  // explicit VR with a 4-byte length.
  vrUC = 30,
  vrOD,
  vrOL,
  vrOV,
  vrSV,
  vrUV,
};
inline constexpr int kVRCodes = 36;

// The code of two bytes read from a file (case-sensitive); vrNone for
// anything that is not a representation.
TDicomVR VRFromBytes(uint8_t a, uint8_t b);
// "AE" ... ; "" for vrAmbiguous and vrNone.
std::string_view VRName(uint8_t vr);
// Bytes of one value: 2 for SS and US, 4 for FL, SL and UL, 8 for FD, else 1.
int VRUnit(uint8_t vr);
// Explicit-VR elements of these have 2 reserved bytes and a 4-byte length.
bool HasLongLength(uint8_t vr);

// --- the data dictionary

struct TDictionaryEntry {
  uint16_t Group;
  uint16_t Element;
  uint8_t VR;
  uint8_t Retired;
};
// Sorted by (group, element).
std::span<const TDictionaryEntry> Dictionary();
// The entry of a tag; null when the dictionary does not know it.
const TDictionaryEntry* LookUp(uint16_t group, uint16_t element);

// --- the element walk

// Unset window values and pixel-value bounds.
inline constexpr double kUnsetWindow = 10000000.0;
inline constexpr int64_t kUnsetValue = 2147483647;

// What the walk takes from the elements it interprets.
struct TImageAttributes {
  bool NoPreamble = false;
  bool LittleEndian = true;
  std::string TransferSyntax;
  int64_t PixelDataPosition = -1;      // value of the top-level Pixel Data
  int64_t PixelDataLength = -1;        // its length; -1 undefined
  int64_t JpegPixelDataPosition = -1;  // a Pixel Data value that is a bare JPEG stream
  int32_t SamplesPerPixel = 1;
  std::string Photometric;
  int32_t PlanarConfiguration = 0;
  int32_t Frames = 1;
  int32_t PixelRepresentation = 0;
  int32_t Columns = 0;
  int32_t Rows = 0;
  int32_t BitsAllocated = 0;
  int32_t BitsStored = 0;
  double WindowCenter = kUnsetWindow;
  double WindowWidth = kUnsetWindow;
  double RescaleIntercept = 0.0;
  double RescaleSlope = 1.0;
  int64_t SmallestPixelValue = kUnsetValue;
  int64_t LargestPixelValue = kUnsetValue;
  // The walk stopped at an element whose header or value ran past the data.
  bool Overrun = false;
  int64_t OverrunPosition = -1;
};

// Limits that keep a hostile file from exhausting the stack or the memory.
inline constexpr int kMaxSequenceDepth = 24;
inline constexpr int64_t kMaxElements = 500000;

// Walks the data set at the reader's position (after the preamble check of
// the caller) into Tags, interpreting the top-level elements into
// Attributes. Stops at the top-level Pixel Data element or the end of the
// data. False with a reason in Progress only when a limit was exceeded.
bool WalkDataSet(TByteReader& reader, TPxDicomTags& tags, TImageAttributes& attributes,
                 bool recordPixelData, TProgressRec& progress);

// A decimal value of a DS element: the text before the first "\", trimmed,
// with "," accepted for "."; false when it is not a number.
bool ParseDecimal(std::string_view text, double& value);
// An IS value, trimmed; false when it is not a 32-bit integer.
bool ParseInteger(std::string_view text, int32_t& value);

// --- the grey mapping

struct TGreySettings {
  int32_t BitsStored = 8;
  bool Signed = false;
  double Slope = 1.0;
  double Intercept = 0.0;
  double Center = kUnsetWindow;
  double Width = kUnsetWindow;
  int64_t Smallest = kUnsetValue;
  int64_t Largest = kUnsetValue;
  int32_t AutoWindow = 2;
  int32_t Range = 0;
  bool Monochrome1 = false;
};

struct TWindow {
  double Center = kUnsetWindow;
  double Width = kUnsetWindow;
};

// A stored sample as a number: the BitsStored low bits, sign-extended for
// signed data.
int32_t StoredValue(uint32_t raw, int32_t bitsStored, bool isSigned);
// The window to use: the given one, or one made by the AutoWindow rule from
// the stored range [MinStored, MaxStored] (needed only for rule 2).
TWindow SettleWindow(const TGreySettings& s, int32_t minStored, int32_t maxStored);
// The window's first and last input values: round(C - 0.5 -+ (W - 1) / 2).
void WindowBounds(const TWindow& w, int64_t& low, int64_t& high);
// One sample through the window: X is the modality value (slope and
// intercept applied); the result spans 0..OutMax.
uint32_t WindowSample(double x, int64_t low, int64_t high, uint32_t outMax);

// Maps a px8g or px16g image holding stored values (BitsStored low bits) in
// place: the window, the black-and-white range or nothing, as Range says,
// then the MONOCHROME1 inversion. Fills the DICOM_WindowCenterOffset and the
// image's DisplayRange for the black-and-white range.
void MapGrey(TPxBitmap& image, const TGreySettings& s, TIOParams& params);

// --- lossless JPEG (the Huffman-coded lossless process of T.81)

struct TLosslessFrame {
  int32_t Precision = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
};
// Receives one decoded row of one scan: Count samples of each of the
// components listed in Components (interleaved when there are several),
// already shifted back by the point transform.
using TLosslessRowSink =
    std::function<void(int32_t row, const std::vector<int>& components, const uint16_t* samples)>;
// Reads the frame header only; false when the data holds no SOF3 frame.
bool LosslessFrameOf(std::span<const uint8_t> data, TLosslessFrame& frame);
// Decodes every scan of the lossless JPEG data, calling Sink once per row and
// scan. Fails (Progress.Fail) on bad data; the frame header must be checked
// against the expected image by the caller before (LosslessFrameOf).
bool DecodeLossless(std::span<const uint8_t> data, const TLosslessRowSink& sink,
                    TProgressRec& progress);

// --- the start-of-frame marker of any JPEG stream

// The first SOFn marker (0xC0..0xCF without C4, C8, CC) and its precision;
// false when the data holds none before its first scan.
bool FindJpegFrame(std::span<const uint8_t> data, uint8_t& marker, int32_t& precision);

}  // namespace ardenvale::dicom
