#include "imaging/proc/imageproc.h"

#include <array>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/proc/colour_reduce.h"

namespace ardenvale {

namespace {

// For each format, the formats an operation would rather work on, nearest
// first: a grey image prefers other grey formats, a colour image colour ones.
const std::array<std::vector<TPxPixelFormat>, kPixelFormatCount>& PreferenceLists() {
  static const std::array<std::vector<TPxPixelFormat>, kPixelFormatCount> lists = {{
      {},                                                 // pxNone
      {px8g, px16g, px32f, px24RGB},                      // px1g
      {px24RGB, pxCMYK, pxRGB48, pxCIELab},               // px8p
      {px16g, px32f, px24RGB, pxCMYK, pxRGB48},           // px8g
      {px32f, px8g, pxRGB48, px24RGB, pxCMYK},            // px16g
      {pxCMYK, pxCIELab, pxRGB48, px8p, px16g, px8g},     // px24RGB
      {px16g, px8g, px24RGB, pxRGB48, pxCIELab},          // px32f
      {px24RGB, pxRGB48, pxCIELab, px16g, px8g},          // pxCMYK
      {px24RGB, pxCMYK, pxCIELab, px16g, px8g},           // pxRGB48
      {px24RGB, pxCMYK, pxRGB48, px16g, px8g},            // pxCIELab
      {px24RGB, pxCMYK, pxRGB48, pxCIELab, px16g, px8g},  // px32RGB
  }};
  return lists;
}

}  // namespace

TPxPixelFormat PreferredFormat(TPxPixelFormat current, TPxFormatSet accepted) {
  if (current < kPixelFormatCount) {
    for (TPxPixelFormat f : PreferenceLists()[current])
      if (FormatSetHas(accepted, f)) return f;
  }
  for (int code = kPixelFormatCount - 1; code > 0; --code) {
    const auto f = static_cast<TPxPixelFormat>(code);
    if (FormatSetHas(accepted, f)) return f;
  }
  return pxNone;
}

TImageProc::TImageProc() : progress_(Aborting) {
  progress_.Sender = this;
  progress_.Callback = [this](void*, int percent) {
    if (OnProgress) OnProgress(*this, percent);
  };
  // Using the processor brings the quantiser into the px8p conversion.
  EnsureQuantizerInstalled();
}

TImageProc::TImageProc(TPxBitmap* bitmap) : TImageProc() {
  AttachBitmap(bitmap);
}

TImageProc::~TImageProc() = default;

void TImageProc::AttachBitmap(TPxBitmap* bitmap) {
  if (bitmap != bitmap_) undo_.clear();
  bitmap_ = bitmap;
}

void TImageProc::SaveUndo() {
  if (!bitmap_ || UndoLimit <= 0) return;
  auto copy = std::make_unique<TPxBitmap>();
  copy->Assign(*bitmap_);
  undo_.push_back(std::move(copy));
  while (static_cast<int>(undo_.size()) > UndoLimit) undo_.pop_front();
}

bool TImageProc::Undo() {
  if (!bitmap_ || undo_.empty()) return false;
  bitmap_->Assign(*undo_.back());
  undo_.pop_back();
  return true;
}

void TImageProc::DoProgress(int percent) {
  progress_.Report(percent);
}

TPxBitmap* TImageProc::BeginOperation(TPxFormatSet accepted) {
  if (!bitmap_ || bitmap_->IsEmpty()) return nullptr;
  const TPxPixelFormat current = bitmap_->PixelFormat();
  if (!FormatSetHas(accepted, current)) {
    const TPxPixelFormat target = AutoConvertFormat ? PreferredFormat(current, accepted) : pxNone;
    if (target == pxNone) return nullptr;
    if (AutoUndo) SaveUndo();
    bitmap_->SetPixelFormat(target);
    if (bitmap_->IsEmpty()) return nullptr;
  } else if (AutoUndo) {
    SaveUndo();
  }
  Aborting = false;
  return bitmap_;
}

void TImageProc::EndOperation() {
  // Views refresh on their own redraw; the notification that remains is ours.
  if (OnFinishWork) OnFinishWork(*this);
}

}  // namespace ardenvale
