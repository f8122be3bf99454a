#pragma once

// TImageProc: the processing object through which every image operation is
// applied to an attached TPxBitmap. Each operation runs inside the processing
// frame (BeginOperation / EndOperation), which converts the image to a pixel
// format the operation accepts, keeps undo copies and reports progress.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>

#include "imaging/core/progress.h"
#include "imaging/core/types.h"
#include "imaging/proc/resample.h"

namespace ardenvale {

class TPxBitmap;

// A set of pixel formats, one bit per format code.
using TPxFormatSet = uint16_t;
constexpr TPxFormatSet FormatSet(std::initializer_list<TPxPixelFormat> formats) {
  TPxFormatSet set = 0;
  for (TPxPixelFormat f : formats) set = static_cast<TPxFormatSet>(set | (1u << f));
  return set;
}
constexpr bool FormatSetHas(TPxFormatSet set, TPxPixelFormat format) {
  return format < kPixelFormatCount && (set >> format) & 1u;
}
// Every real format (codes 1 to 10).
inline constexpr TPxFormatSet kAnyPixelFormat = 0x7FE;

// The format an image of Current is converted to for an operation accepting
// Accepted: the first accepted entry of the preference list of Current, else
// the highest accepted code. pxNone when nothing is accepted.
TPxPixelFormat PreferredFormat(TPxPixelFormat current, TPxFormatSet accepted);

class TImageProc {
 public:
  using TProgressEvent = std::function<void(TImageProc& sender, int percent)>;
  using TNotifyEvent = std::function<void(TImageProc& sender)>;

  TImageProc();
  explicit TImageProc(TPxBitmap* bitmap);
  ~TImageProc();
  TImageProc(const TImageProc&) = delete;
  TImageProc& operator=(const TImageProc&) = delete;

  // The processor never owns the attached bitmap. Attaching another bitmap
  // drops the undo copies of the previous one.
  void AttachBitmap(TPxBitmap* bitmap);
  TPxBitmap* AttachedBitmap() const { return bitmap_; }

  // Fill colour of new areas (rotation, canvas enlargement).
  TColor Background = 0;
  // Convert the image to a format the operation accepts (else the operation
  // does nothing on an unaccepted format).
  bool AutoConvertFormat = true;
  bool AutoUndo = true;
  // Undo copies kept; 0 makes none.
  int UndoLimit = 1;

  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // --- undo
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  // Stores a copy of the attached image (the oldest copy goes beyond UndoLimit).
  void SaveUndo();
  // Restores the latest copy; false when there is none.
  bool Undo();
  void ClearUndo() { undo_.clear(); }

  // --- progress
  // Progress record of the running operation; its callback feeds OnProgress.
  TProgressRec& Progress() { return progress_; }
  void DoProgress(int percent);
  bool Aborting = false;

  // --- processing frame
  // Starts an operation that accepts the formats of Accepted: null when there
  // is nothing to do (no image, or an unaccepted format with AutoConvertFormat
  // off); otherwise the attached bitmap, converted when needed.
  TPxBitmap* BeginOperation(TPxFormatSet accepted);
  // Ends the operation started by BeginOperation.
  void EndOperation();

  // --- geometry
  // Resizes the image (see NormaliseTargetSize for Width and Height).
  void Resample(int32_t width, int32_t height, bool keepAspect, TResampleFilter filter);
  // Turns the image by Angle degrees counter-clockwise. Background -1 takes
  // the Background property.
  void Rotate(double angle, uint8_t antiAlias = 1, int64_t background = -1);
  // 0 exchanges left and right, 1 top and bottom; other values do nothing.
  void Flip(int direction);
  // Changes the canvas size; alignments 0 = left/top, 1 = centre,
  // 2 = right/bottom. New area gets Background (and FillAlpha in the alpha
  // channel; FillAlpha below 255 creates the alpha channel).
  void ResizeCanvas(int32_t width, int32_t height, uint8_t fillAlpha, int horizAlign,
                    int vertAlign);

  // --- tone
  void IntensityRGB(int red, int green, int blue);
  void Contrast(double amount);

  // --- colour reduction and grey conversion (colour_reduce.cpp)
  // Count < 3: black and white (Dither non-zero: threshold by the average
  // colour, else ordered dither); 3..1024: reduced to Count colours in place
  // (px24RGB), or px8p with Dither 2 and Count <= 256; above 1024 nothing.
  void ConvertToColours(int count, uint8_t dither);
  // px1g only: becomes px24RGB; other formats are left alone.
  void ConvertTo24Bit();
  void ConvertToGray();
  // px1g by ordered dithering.
  void ConvertToBlackWhite();
  // px1g by a threshold: 0..255, -1 average colour, -2 maximum entropy.
  void ConvertToBWThreshold(int threshold);

 private:
  TPxBitmap* bitmap_ = nullptr;
  std::deque<std::unique_ptr<TPxBitmap>> undo_;
  TProgressRec progress_;
};

}  // namespace ardenvale
