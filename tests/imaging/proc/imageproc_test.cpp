/*
 * Checks the frame around TImageProc operations: which pixel format is chosen, when the bitmap is
 * converted, how undo copies are kept and which events fire. A processor works in place on the
 * bitmap it points to. With no bitmap or an unaccepted format an operation ends early; otherwise
 * it keeps an undo copy if the limit allows, converts if needed and runs.
 */
#include "imaging/proc/imageproc.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "proc_fixtures.h"

namespace ardenvale {
namespace {

using testing_proc::MakePattern;
using testing_proc::Rgb;
using testing_proc::SamePixels;

TEST(PreferredFormat, FirstAcceptedOfTheListThenHighestCode) {
  struct Case {
    TPxPixelFormat current;
    TPxFormatSet accepted;
    TPxPixelFormat expected;
  };
  // The order inside FormatSet carries no preference: from px24RGB the set of px8g and px16g gives
  // px16g, while px1g picks px8g from the same two. The ranking depends on the current format, and
  // an empty set yields pxNone.
  const Case cases[] = {
      {px1g, FormatSet({px24RGB, px32RGB}), px24RGB},
      {px1g, FormatSet({px16g, px8g}), px8g},
      {px24RGB, FormatSet({px8g, px16g}), px16g},
      {px24RGB, FormatSet({px1g, px8p}), px8p},
      {px16g, FormatSet({px8g, px24RGB}), px8g},
      {px32f, FormatSet({pxRGB48, px24RGB}), px24RGB},
      {pxCMYK, FormatSet({px24RGB, px32RGB}), px24RGB},
      {px32RGB, FormatSet({px8g, px16g}), px16g},
      {px1g, FormatSet({px8p, px32RGB}), px32RGB},  // none listed: highest code
      {px8p, FormatSet({px1g}), px1g},
      {px24RGB, 0, pxNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PreferredFormat(c.current, c.accepted), c.expected) << int(c.current);
}

TEST(ImageProcFrame, NoBitmapDoesNothing) {
  TImageProc proc;
  bool finished = false;
  proc.OnFinishWork = [&](TImageProc&) { finished = true; };
  proc.IntensityRGB(10, 10, 10);
  proc.Rotate(90);
  proc.Flip(0);
  proc.Resample(10, 10, false, rfLanczos3);
  proc.ResizeCanvas(10, 10, 255, 1, 1);
  EXPECT_EQ(proc.BeginOperation(kAnyPixelFormat), nullptr);
  EXPECT_FALSE(finished);
}

TEST(ImageProcFrame, WithoutAutoConvertAnUnacceptedFormatIsLeftAlone) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, px8g));
  b.Fill(100);
  TImageProc proc(&b);
  proc.AutoConvertFormat = false;
  proc.IntensityRGB(10, 10, 10);
  EXPECT_EQ(b.PixelFormat(), px8g);
  EXPECT_EQ(b.Scanline(0)[0], 100);
  proc.AutoConvertFormat = true;
  proc.IntensityRGB(10, 10, 10);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), Rgb(110, 110, 110));
}

TEST(ImageProcFrame, UndoKeepsUpToTheLimit) {
  TPxBitmap b, original;
  MakePattern(b, 5, 4);
  original.Assign(b);
  TImageProc proc(&b);
  proc.Flip(0);
  proc.Flip(1);
  EXPECT_EQ(proc.UndoCount(), 1);  // default limit 1
  ASSERT_TRUE(proc.Undo());
  EXPECT_FALSE(proc.Undo());
  // The limit of 1 dropped the copy from before the first flip, so that flip is cancelled by
  // repeating it: a mirror is its own inverse.
  proc.Flip(0);
  EXPECT_TRUE(SamePixels(b, original));

  proc.UndoLimit = 2;
  proc.IntensityRGB(5, 5, 5);
  // Counting the copy from the last Flip, this would be the third, so the oldest goes. Two undos
  // then lead back to the image before IntensityRGB, including its 5 x 4 size.
  proc.Rotate(90);
  EXPECT_EQ(proc.UndoCount(), 2);
  ASSERT_TRUE(proc.Undo());
  ASSERT_TRUE(proc.Undo());
  EXPECT_TRUE(SamePixels(b, original));

  proc.UndoLimit = 0;  // the conversion run's setting: no copies
  proc.Flip(0);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(ImageProcFrame, UndoRestoresTheFormatBeforeConversion) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, px1g));
  b.Fill(1.0);
  TImageProc proc(&b);
  proc.IntensityRGB(-10, -10, -10);
  ASSERT_EQ(b.PixelFormat(), px24RGB);
  // The copy has to be taken before the conversion, or undo would return a px24RGB image.
  ASSERT_TRUE(proc.Undo());
  EXPECT_EQ(b.PixelFormat(), px1g);
}

TEST(ImageProcFrame, ProgressAndFinishReachTheEvents) {
  TPxBitmap b;
  MakePattern(b, 5, 4);
  TImageProc proc(&b);
  int reports = 0, finishes = 0;
  proc.OnProgress = [&](TImageProc& sender, int) {
    EXPECT_EQ(&sender, &proc);
    ++reports;
  };
  proc.OnFinishWork = [&](TImageProc&) { ++finishes; };
  proc.Contrast(10);
  // One report comes for each of the four rows.
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(finishes, 1);
  proc.Progress().Report(42);
  EXPECT_EQ(reports, 5);
}

}  // namespace
}  // namespace ardenvale
