// Files written by independent tools decode to their pixels: pydicom writes
// native images of every depth, sign, byte order and VR kind; dcmtk converts
// them between transfer syntaxes and compresses them (RLE, JPEG baseline,
// lossless JPEG with each predictor and a point transform, JPEG-LS and
// 12-bit extended JPEG, which we refuse); OpenJPEG makes JPEG 2000 code
// streams that we wrap by hand. Stored values come back from pydicom
// (exactly); windowed pixels from dcmj2pnm.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "formats/dicom/dicom_internal.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/detect.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

// Path of the fixture generator. MakeFixture hands it two output paths, the DICOM file and the raw
// stored values, followed by words such as "stored=12" that describe the image.
const std::string kMakeDicom = std::string(ARDENVALE_TEST_DATA) + "/dicom/make_dicom.py";

// Stored values of a native file, as pydicom reads them (frames, rows,
// columns, samples).
const char* kDumpValues = R"(import sys
import numpy as np
import pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.pixel_array.astype('<i4').tofile(sys.argv[2])
)";

// Four probes stand for the two packages. The optional dcmcjpls is probed by the test that uses
// it, and the JPEG 2000 test, which needs opj_compress instead, has a check of its own.
bool HaveOracles() {
  return HavePydicom() && HaveTool("dcmconv") && HaveTool("dcmj2pnm") && HaveTool("dcmcjpeg");
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave the helper and the test would run on. Use it directly in a TEST body,
// before the first fixture is made. The caller supplies the closing semicolon.
#define REQUIRE_ORACLES() \
  if (!HaveOracles()) GTEST_SKIP() << "pydicom or dcmtk missing (scripts/setup.sh test)"

// Reads the little-endian 32-bit integers that the Python side writes as '<i4'. The bytes are
// joined by shifts, so the result does not depend on the byte order of the host. An empty file
// gives an empty vector, and a tail shorter than four bytes is dropped.
std::vector<int32_t> ReadValues(const std::string& path) {
  const TBytes raw = ReadFileBytes(path);
  std::vector<int32_t> v(raw.size() / 4);
  // The top byte is widened to uint32_t first, which makes the whole expression unsigned and keeps
  // the shift by 24 away from the sign bit of an int. The bytes FE FF FF FF give 0xFFFFFFFE, which
  // the cast turns into -2.
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int32_t>(raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) |
                                (uint32_t{raw[4 * i + 3]} << 24));
  return v;
}

// Writes Name.dcm with make_dicom.py; its stored values go to Values.
bool MakeFixture(const TTempDir& dir, const std::string& name, const std::string& args,
                 std::vector<int32_t>& values) {
  std::string out;
  // The arguments are appended without quotes on purpose: the shell has to split "alloc=8
  // stored=6" into separate words. The paths are quoted because a temporary directory may contain
  // characters the shell would interpret.
  if (RunStatus("/usr/bin/python3 " + Quote(kMakeDicom) + " " + Quote(dir / (name + ".dcm")) + " " +
                    Quote(dir / (name + ".raw")) + " " + args,
                &out) != 0) {
    // ADD_FAILURE records the script's output and lets the function return a bool; the fatal
    // ASSERT macros work only in functions returning void. Callers wrap the call in ASSERT_TRUE so
    // that a test stops when its fixture does not exist.
    ADD_FAILURE() << "make_dicom.py " << args << ": " << out;
    return false;
  }
  values = ReadValues(dir / (name + ".raw"));
  // A script that succeeds but leaves no values counts as a failure too, since a later comparison
  // would have nothing to compare with.
  return !values.empty();
}

// Has pydicom read a file, usually one that dcmtk has decompressed, to get reference values that
// our decoder had no part in. Each call overwrites dump.raw, so the values are read into the
// caller's vector before returning.
bool PydicomValues(const TTempDir& dir, const std::string& file, std::vector<int32_t>& values) {
  std::string out;
  if (!RunPython(dir, kDumpValues, Quote(file) + " " + Quote(dir / "dump.raw"), &out)) {
    ADD_FAILURE() << "pydicom could not read " << file << ": " << out;
    return false;
  }
  values = ReadValues(dir / "dump.raw");
  return true;
}

// Runs a shell command and puts its output into the test log only when the exit status is not
// zero. It returns a bool for the same reason as MakeFixture: the caller decides with ASSERT_TRUE
// whether to go on.
bool Tool(const std::string& command) {
  std::string out;
  if (RunStatus(command, &out) == 0) return true;
  ADD_FAILURE() << command << ": " << out;
  return false;
}

// The defaults ask for stored values of the first frame, which is what SameStored expects. Tests
// that compare with dcmj2pnm's windowed output pass range 0 instead.
std::unique_ptr<TLoaded> LoadFile(const std::string& path, int32_t range = 2, int32_t index = 0) {
  return LoadDicom(ReadFileBytes(path), range, index);
}

// The decoded image against stored values (Range 2: as stored, narrow
// 8-bit values spread over the byte).
::testing::AssertionResult SameStored(const TLoaded& l, const std::vector<int32_t>& values,
                                      size_t frame, int bits, int spp) {
  const TPxBitmap& b = l.bitmap;
  // Samples in one frame, which is also the distance between frames in the value list. The cast
  // comes first so that the product is computed in size_t and not in 32 bits.
  const size_t n = static_cast<size_t>(b.Width()) * b.Height() * spp;
  // The list has to reach the end of the requested frame: frame 2 needs three frames' worth of
  // samples. A longer list is fine, since multi-frame fixtures pass the values of all frames at
  // once.
  if (values.size() < (frame + 1) * n)
    return ::testing::AssertionFailure() << "only " << values.size() << " values";
  // pydicom returns signed samples sign-extended, while the bitmap holds the bare bit pattern, so
  // both are compared as unsigned patterns of the stored width. At 12 bits -1 becomes 0xFFF and
  // -2048 becomes 0x800. A shift by 32 is undefined, hence the separate case for 32 bits.
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      for (int c = 0; c < spp; ++c) {
        // Index order is frame, row, column, sample, as numpy writes the array. With three samples
        // the colour of a pixel is therefore adjacent, whatever planar layout the file itself
        // uses.
        const uint32_t v =
            static_cast<uint32_t>(
                values[frame * n + (static_cast<size_t>(y) * b.Width() + x) * spp + c]) &
            mask;
        uint32_t expected = v, ours = 0;
        switch (b.PixelFormat()) {
          // A one-bit image is read back through its colour: white stands for a stored 1, anything
          // else for 0.
          case px1g:
            ours = b.Pixel(x, y).r == 255 ? 1 : 0;
            break;
          case px8g:
            // Values narrower than a byte are expected in the high bits with zeros below: a 6-bit
            // 63 becomes 63 << 2 = 252, not 255. At 8 bits the shift is 0 and the value stays as
            // it is.
            ours = GreyAt(b, x, y);
            expected = v << (8 - bits);
            break;
          // Sixteen-bit grey is not spread: a 12-bit 4095 stays 4095, so expected keeps the masked
          // value.
          case px16g:
            ours = GreyAt(b, x, y);
            break;
          case px24RGB: {
            const TRGB p = b.Pixel(x, y);
            ours = c == 0 ? p.r : c == 1 ? p.g : p.b;
            expected = v << (8 - bits);
            break;
          }
          // The float image holds values as a fraction of the largest stored value, so multiplying
          // by the mask brings them back to stored units. The scanline is read as floats directly
          // because the pixel accessor returns bytes per channel.
          case px32f: {
            const float f = reinterpret_cast<const float*>(b.Scanline(y))[x];
            // A float keeps 24 significant bits.
            const double back = static_cast<double>(f) * mask;
            // The divisor is 2 to the power 23. Stored values below 8388608 may be off by 1; at
            // the top of the 32-bit range, 4294967295, the allowance grows to about 512, in step
            // with the spacing of floats.
            if (std::abs(back - v) > std::max(1.0, v / 8388608.0))
              return ::testing::AssertionFailure()
                     << "pixel (" << x << "," << y << ") ours " << back << ", stored " << v;
            // The check with tolerance has been done above, so the exact comparison after the
            // switch is made to pass.
            ours = expected;
            break;
          }
          default:
            return ::testing::AssertionFailure() << "pixel format " << int(b.PixelFormat());
        }
        if (ours != expected)
          return ::testing::AssertionFailure()
                 << "frame " << frame << " pixel (" << x << "," << y << ") sample " << c
                 << ": ours " << ours << ", stored " << expected;
      }
  return ::testing::AssertionSuccess();
}

// Our windowed grey image against dcmj2pnm's 8-bit output, within Tolerance.
::testing::AssertionResult SameAsDcmj2pnm(const TTempDir& dir, const std::string& file,
                                          const std::string& options, const TPxBitmap& b,
                                          int tolerance, int frame = 0) {
  // The reference file is overwritten by each call, so it is read back before the function
  // returns. The caller's options must make dcmj2pnm apply the same window that our loader used
  // for the bitmap, otherwise the comparison means nothing.
  const std::string out = dir / "ref.pnm";
  std::string log;
  // dcmj2pnm counts frames from 1, our loader from 0.
  if (RunStatus("dcmj2pnm " + options + " +F " + std::to_string(frame + 1) + " " + Quote(file) +
                    " " + Quote(out),
                &log) != 0)
    return ::testing::AssertionFailure() << "dcmj2pnm: " << log;
  TAnyPnm ref;
  if (!ReadAnyPnm(out, ref)) return ::testing::AssertionFailure() << "unreadable dcmj2pnm output";
  // The size is checked first because the loops run over our bitmap's width and height while
  // reading the reference at the same positions.
  if (ref.width != b.Width() || ref.height != b.Height())
    return ::testing::AssertionFailure() << "size " << ref.width << "x" << ref.height;
  int worst = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      for (int c = 0; c < ref.channels; ++c) {
        int ours = 0;
        // Scales 16 bits to 8 with rounding, as 65535 = 255 x 257. A value of 128 gives 256 / 257
        // = 0, 129 gives 257 / 257 = 1, and 65535 gives 255.
        if (b.PixelFormat() == px16g) {
          ours = static_cast<int>((GreyAt(b, x, y) + 128) / 257);
        } else {
          const TRGB p = b.Pixel(x, y);
          // A one-channel reference is compared with red alone, which represents the grey level
          // when our bitmap is grey.
          ours = ref.channels == 1 ? p.r : c == 0 ? p.r : c == 1 ? p.g : p.b;
        }
        const int d = std::abs(ours - static_cast<int>(ref.At(x, y, c)));
        worst = std::max(worst, d);
        if (d > tolerance)
          return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") ours " << ours
                                               << " dcmj2pnm " << ref.At(x, y, c);
      }
  return ::testing::AssertionSuccess() << "largest difference " << worst;
}

// One row of the native table. The args go to make_dicom.py as they are; bits is the stored depth
// the loader has to report, not the allocated one, and spp the samples per pixel.
struct TNative {
  const char* name;
  const char* args;
  int bits;
  int spp;
};

// Native layouts pydicom writes, each read back exactly and, for grey
// images, windowed like dcmj2pnm's min-max window.
const TNative kNative[] = {
    {"8 bits", "alloc=8 stored=8", 8, 1},
    {"6 of 8 bits", "alloc=8 stored=6", 6, 1},
    {"8 of 16 bits big endian", "alloc=16 stored=8 syntax=big", 8, 1},
    {"12 of 16 bits", "stored=12", 12, 1},
    {"12 of 16 bits implicit VR", "stored=12 syntax=implicit", 12, 1},
    {"12 of 16 bits big endian", "stored=12 syntax=big", 12, 1},
    {"16 bits", "stored=16 seed=3", 16, 1},
    {"16 bits signed", "stored=16 signed=1", 16, 1},
    {"12 bits signed big endian", "stored=12 signed=1 syntax=big", 12, 1},
    {"10 bits signed implicit", "stored=10 signed=1 syntax=implicit", 10, 1},
    {"MONOCHROME1 12 bits", "stored=12 photometric=MONOCHROME1", 12, 1},
    {"1 bit", "alloc=1 stored=1 cols=21 rows=7", 1, 1},
    {"32 bits", "alloc=32 stored=32", 32, 1},
    {"RGB", "alloc=8 spp=3", 8, 3},
    {"RGB planes", "alloc=8 spp=3 planar=1 syntax=implicit", 8, 3},
    {"bare data set", "stored=12 bare=1", 12, 1},
};

// Each layout is loaded twice: at range 2 for a bit-exact comparison with the values the script
// saved, then, for the grey depths in between, at range 0 to check the window against dcmj2pnm.
TEST(DicomOracle, NativeImagesReadBackAsPydicomWroteThem) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // The cases share the name "n", so each fixture replaces the one before and both loads have to
  // happen within the same pass. The trace names the layout when a check fails.
  for (const TNative& c : kNative) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "n", c.args, values));
    auto l = LoadFile(dir / "n.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    // For "6 of 8 bits" this expects 6: the depth comes from the bits stored, not from the
    // container.
    EXPECT_EQ(l->params.BitsPerSample, c.bits);
    EXPECT_EQ(l->params.SamplesPerPixel, c.spp);
    EXPECT_TRUE(SameStored(*l, values, 0, c.bits, c.spp));
    // Colour, one-bit and 32-bit images are left out of the window comparison and rest on the
    // exact check alone.
    if (c.spp == 1 && c.bits > 1 && c.bits < 32) {
      auto windowed = LoadFile(dir / "n.dcm", 0);
      ASSERT_TRUE(windowed->ok);
      // The option +Wm makes dcmj2pnm compute its window from the smallest and largest pixel
      // value. One grey level is allowed for different rounding.
      EXPECT_TRUE(SameAsDcmj2pnm(dir, dir / "n.dcm", "+Wm", windowed->bitmap, 1));
    }
  }
}

// Windows stored in the file are given in rescaled units, so with rescale=-1024/2.5 the loader
// must apply slope and intercept before the window. Getting the order wrong shifts the whole image
// far beyond the tolerance.
TEST(DicomOracle, FileWindowAndRescaleMatchDcmj2pnm) {
  REQUIRE_ORACLES();
  TTempDir dir;
  const struct {
    const char* args;
    double center, width;
  } cases[] = {
      {"stored=12 window=1000/800", 1000, 800},
      {"stored=12 window=2047.5/4096", 2047.5, 4096},
      {"stored=12 signed=1 window=-100/1500 rescale=-1024/1", -100, 1500},
      {"stored=12 window=40/400 rescale=-1024/2.5", 40, 400},
      {"alloc=8 stored=8 window=128/51", 128, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "w", c.args, values));
    auto l = LoadFile(dir / "w.dcm", 0);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    // Exact comparison of doubles is right here because the centres and widths in the table,
    // 2047.5 included, have exact binary forms.
    EXPECT_EQ(l->params.DICOM_WindowCenter, c.center);
    EXPECT_EQ(l->params.DICOM_WindowWidth, c.width);
    // Our window ends are rounded to whole values, dcmtk's are not: each
    // end may sit half a value apart, which a narrow window magnifies.
    const int tolerance = 1 + static_cast<int>(std::ceil(255.0 / (c.width - 1)));
    // Worked out: width 51 gives 255 / 50 = 5.1, rounded up to 6, so 7 levels are allowed; width
    // 800 gives 0.32, rounded up to 1, so 2. The option +Wi 1 selects the first window of the
    // file.
    EXPECT_TRUE(SameAsDcmj2pnm(dir, dir / "w.dcm", "+Wi 1", l->bitmap, tolerance));
  }
}

// The black-and-white range delivers stored values (signed ones offset to
// unsigned, MONOCHROME1 inverted); dcmj2pnm without a window writes the same
// values shifted up to 16 bits.
TEST(DicomOracle, BlackAndWhiteRangeMatchesDcmj2pnmWithoutWindow) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // dcmtk's inverted output can land one 16-bit step below the shifted
  // value, which shows after the shift as one stored value: the only
  // tolerance here.
  const struct {
    const char* args;
    int bits;
    int tolerance;
  } cases[] = {{"stored=12 rescale=-1024/1", 12, 0},
               {"stored=12 signed=1 syntax=big", 12, 0},
               {"stored=16 signed=1 syntax=implicit", 16, 0},
               {"stored=10 photometric=MONOCHROME1", 10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "bw", c.args, values));
    auto l = LoadFile(dir / "bw.dcm", pxdrSetBlackWhite);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    // The option -W turns windowing off and +opw writes a 16-bit binary PGM, so no precision is
    // lost before the comparison.
    ASSERT_TRUE(Tool("dcmj2pnm -W +opw " + Quote(dir / "bw.dcm") + " " + Quote(dir / "bw.pgm")));
    TAnyPnm ref;
    ASSERT_TRUE(ReadAnyPnm(dir / "bw.pgm", ref));
    // The shift below relies on the reference using the full 16-bit scale; with another maximum
    // the stored bits would sit elsewhere.
    ASSERT_EQ(ref.maxValue, 65535);
    ASSERT_EQ(ref.width, l->bitmap.Width());
    // The reference has the stored bits at the top of the word: at 12 bits it is shifted down by
    // 4, so 0xABC0 becomes 0xABC, and at 10 bits by 6. With signed 12-bit data, -2048 corresponds
    // to 0 and 2047 to 4095.
    for (int32_t y = 0; y < ref.height; ++y)
      for (int32_t x = 0; x < ref.width; ++x)
        ASSERT_LE(std::abs(static_cast<int>(GreyAt(l->bitmap, x, y)) -
                           static_cast<int>(ref.At(x, y) >> (16 - c.bits))),
                  c.tolerance)
            << x << "," << y;
  }
}

// The script adds the sequences to a plain fixture and lists the top-level elements as pydicom
// sees them. dcmconv then rewrites that one file in four encodings, and our tag list, printed in
// the same format, must give the same text each time.
TEST(DicomOracle, TagsMatchWhatPydicomReads) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // A data set with nested sequences, written with defined and then with
  // undefined lengths, in each byte order and VR kind.
  const char* script = R"(import sys
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
import pydicom
ds = pydicom.dcmread(sys.argv[1])
inner = Dataset(); inner.CodeValue = "T-1234"; inner.CodeMeaning = "inner"
item1 = Dataset(); item1.WindowCenter = "40"; item1.WindowWidth = "400"
item1.ReferencedSOPSequence = Sequence([inner, inner])
item2 = Dataset(); item2.WindowCenter = "-600"; item2.WindowWidth = "1500"
ds.SoftcopyVOILUTSequence = Sequence([item1, item2])
ds.ImageComments = "seq test"
ds.save_as(sys.argv[2], write_like_original=False)
out = []
for e in ds:
    items = len(e.value) if e.VR == "SQ" else -1
    out.append("%04X,%04X %s %d" % (e.tag.group, e.tag.element, e.VR, items))
open(sys.argv[3], "w").write("\n".join(out) + "\n")
)";
  std::vector<int32_t> values;
  ASSERT_TRUE(MakeFixture(dir, "base", "stored=12", values));
  // The script takes three paths: the fixture to extend, the file with sequences to write and the
  // listing to write.
  ASSERT_TRUE(RunPython(
      dir, script,
      Quote(dir / "base.dcm") + " " + Quote(dir / "seq.dcm") + " " + Quote(dir / "tags.txt")));
  const std::string listing = [&] {
    const TBytes t = ReadFileBytes(dir / "tags.txt");
    return std::string(t.begin(), t.end());
  }();
  // In dcmconv's options, +te, +ti and +tb choose explicit, implicit and big-endian syntax; +e
  // writes sequences with explicit lengths and -e with undefined ones. Undefined lengths make the
  // parser find the end of a sequence by its delimiter items.
  const struct {
    const char* name;
    const char* options;
  } variants[] = {{"explicit, defined lengths", "+te +e"},
                  {"explicit, undefined lengths", "+te -e"},
                  {"implicit, undefined lengths", "+ti -e"},
                  {"big endian, defined lengths", "+tb +e"}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(Tool(std::string("dcmconv ") + v.options + " " + Quote(dir / "seq.dcm") + " " +
                     Quote(dir / "v.dcm")));
    auto l = LoadFile(dir / "v.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    std::string ours;
    const TPxDicomTags& tags = l->params.DICOM_Tags;
    for (const TPxDicomTag& t : tags) {
      // Group 2 is the file meta information, which pydicom keeps apart from the data set it
      // iterates over. The pixel data group is dropped on both sides; its content is checked by
      // SameStored below.
      if (t.Group == 2 || t.Group == 0x7FE0) continue;
      char line[64];
      // Must stay in step with the format in the script: group, element, VR name, then the number
      // of items for a sequence (VR 18 here, "SQ" there) and -1 for anything else. The name is
      // copied into a std::string because %s needs a terminated string.
      std::snprintf(line, sizeof line, "%04X,%04X %s %d\n", t.Group, t.Element,
                    std::string(dicom::VRName(t.VR)).c_str(),
                    t.VR == 18 ? static_cast<int>(t.Items.size()) : -1);
      ours += line;
    }
    std::string theirs;
    // Each substring keeps its line break, so theirs can be compared with ours as one text. The
    // loop relies on the final line break the script writes: without it find would return npos,
    // and end + 1 would wrap to 0 and start over.
    for (size_t at = 0; at < listing.size();) {
      const size_t end = listing.find('\n', at);
      const std::string line = listing.substr(at, end - at + 1);
      if (!line.starts_with("7FE0")) theirs += line;
      at = end + 1;
    }
    EXPECT_EQ(ours, theirs);
    // Rewriting the file in another encoding must leave the pixels alone, so the values of the
    // first fixture still apply.
    EXPECT_TRUE(SameStored(*l, values, 0, 12, 1));
    // The window of the first VOI LUT item wins over the top-level one.
    const std::vector<TPxDicomTags>* items = tags.ItemsOf(0x0028, 0x3110);
    // The pointer and the item count are asserted, not just expected, because the next lines
    // dereference the one and index by the other.
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].Text(0x0028, 0x1050), "-600");
    // The code meaning is not in the VOI LUT items themselves but one level deeper, in the
    // sequence nested in the first item, so this search has to descend.
    const TPxDicomTag* code = FindInItems(*items, 0x0008, 0x0104);
    ASSERT_NE(code, nullptr);
    // DICOM values have even length: the five letters of "inner" are stored with one padding
    // space, and Text returns it along with them.
    EXPECT_EQ(code->Text(), "inner ");
    // The window 40/400 is given to dcmj2pnm by hand, as +Ww, so the comparison shows which window
    // our loader picked.
    auto windowed = LoadFile(dir / "v.dcm", 0);
    EXPECT_TRUE(SameAsDcmj2pnm(dir, dir / "v.dcm", "+Ww 40 400", windowed->bitmap, 1));
  }
}

// One big-endian file with three frames is stored in four ways: native, RLE, lossless JPEG with an
// offset table and the same with the table left empty (-ot). In the last one a frame can be
// located only by its fragments.
TEST(DicomOracle, MultiFrameFilesOfferEveryFrame) {
  REQUIRE_ORACLES();
  TTempDir dir;
  std::vector<int32_t> values;
  ASSERT_TRUE(MakeFixture(dir, "m", "stored=12 frames=3 syntax=big", values));
  ASSERT_TRUE(Tool("dcmcrle " + Quote(dir / "m.dcm") + " " + Quote(dir / "m_rle.dcm")));
  ASSERT_TRUE(Tool("dcmcjpeg +e1 " + Quote(dir / "m.dcm") + " " + Quote(dir / "m_ll.dcm")));
  ASSERT_TRUE(
      Tool("dcmcjpeg +e1 -ot " + Quote(dir / "m.dcm") + " " + Quote(dir / "m_ll_nobot.dcm")));
  for (const char* name : {"m.dcm", "m_rle.dcm", "m_ll.dcm", "m_ll_nobot.dcm"}) {
    SCOPED_TRACE(name);
    // The format's own count and the generic one that detects the file type must agree.
    EXPECT_EQ(DicomFrameCount(dir / name), 3);
    EXPECT_EQ(ImageCountInFile(dir / name), 3);
    // Runs one index too far on purpose: frame 3 does not exist and has to compare equal to the
    // values of frame 2.
    for (int frame = 0; frame < 4; ++frame) {
      auto l = LoadFile(dir / name, 2, frame);
      ASSERT_TRUE(l->ok) << frame << ": " << l->status.Failure.Text();
      EXPECT_EQ(l->params.ImageCount(), 3);
      // An index beyond the last frame gives the last one.
      EXPECT_TRUE(SameStored(*l, values, static_cast<size_t>(std::min(frame, 2)), 12, 1)) << frame;
    }
  }
}

// Checks both directions: our decoder on dcmtk's RLE data, and dcmtk's own decoder on the same
// file, which shows that the encoded file was sound if only ours differs.
TEST(DicomOracle, RleFromDcmtkIsLossless) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // A PackBits run covers at most 128 bytes, so the rows of 300 and 131 columns need more than one
  // run each. The 12-bit and 16-bit cases have their bytes split into separate segments.
  const struct {
    const char* args;
    int bits, spp;
  } cases[] = {{"alloc=8 stored=8 cols=300 rows=20", 8, 1},
               {"stored=12 syntax=implicit", 12, 1},
               {"stored=16 signed=1", 16, 1},
               {"alloc=8 spp=3 cols=131 rows=9", 8, 3},
               {"alloc=8 stored=8 photometric=MONOCHROME1", 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "r", c.args, values));
    ASSERT_TRUE(Tool("dcmcrle " + Quote(dir / "r.dcm") + " " + Quote(dir / "rle.dcm")));
    auto l = LoadFile(dir / "rle.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_TRUE(SameStored(*l, values, 0, c.bits, c.spp));
    // dcmdrle's way back gives the same pixels to pydicom.
    ASSERT_TRUE(Tool("dcmdrle " + Quote(dir / "rle.dcm") + " " + Quote(dir / "back.dcm")));
    std::vector<int32_t> back;
    ASSERT_TRUE(PydicomValues(dir, dir / "back.dcm", back));
    // Compared as whole vectors, signs included, since both lists come from pydicom and need no
    // masking.
    EXPECT_EQ(back, values);
    if (c.spp == 1) {
      auto windowed = LoadFile(dir / "rle.dcm", 0);
      EXPECT_TRUE(SameAsDcmj2pnm(dir, dir / "rle.dcm", "+Wm", windowed->bitmap, 1));
    }
  }
}

// Lossless coding allows no tolerance, so the fixture's own values serve as the reference for each
// predictor from 1 to 7. The depths run from 2 bits in a byte to signed 16 bits.
TEST(DicomOracle, LosslessJpegEveryPredictorAndDepth) {
  REQUIRE_ORACLES();
  TTempDir dir;
  const struct {
    const char* args;
    int bits;
  } depths[] = {{"alloc=8 stored=8 cols=33 rows=17", 8},
                {"stored=12 cols=40 rows=13", 12},
                {"stored=16 cols=29 rows=11 seed=7", 16},
                {"stored=16 signed=1 cols=20 rows=9", 16},
                {"stored=2 alloc=8 cols=16 rows=4", 2}};
  for (const auto& d : depths) {
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "l", d.args, values));
    // The fixture is made once per depth and compressed again for each predictor, with ll.dcm
    // overwritten each time.
    for (int predictor = 1; predictor <= 7; ++predictor) {
      SCOPED_TRACE(std::string(d.args) + " predictor " + std::to_string(predictor));
      ASSERT_TRUE(Tool("dcmcjpeg +el +sv " + std::to_string(predictor) + " " +
                       Quote(dir / "l.dcm") + " " + Quote(dir / "ll.dcm")));
      auto l = LoadFile(dir / "ll.dcm", 2);
      ASSERT_TRUE(l->ok) << l->status.Failure.Text();
      EXPECT_TRUE(SameStored(*l, values, 0, d.bits, 1));
    }
  }
  // Colour: three interleaved components.
  std::vector<int32_t> values;
  ASSERT_TRUE(MakeFixture(dir, "c", "alloc=8 spp=3 cols=21 rows=7", values));
  for (int predictor : {1, 6}) {
    SCOPED_TRACE("colour, predictor " + std::to_string(predictor));
    ASSERT_TRUE(Tool("dcmcjpeg +el +sv " + std::to_string(predictor) + " " + Quote(dir / "c.dcm") +
                     " " + Quote(dir / "cl.dcm")));
    auto l = LoadFile(dir / "cl.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_TRUE(SameStored(*l, values, 0, 8, 3));
  }
}

// Covers two things that change how a lossless stream is read: a point transform, where samples
// are coded without their low bits, and a frame spread over several fragments, which must be
// joined before decoding.
TEST(DicomOracle, LosslessJpegPointTransformRestartsAndFragments) {
  REQUIRE_ORACLES();
  TTempDir dir;
  std::vector<int32_t> values;
  ASSERT_TRUE(MakeFixture(dir, "p", "stored=12 cols=200 rows=60 seed=5", values));
  // A point transform loses the low bits: dcmdjpeg's result is the reference.
  for (int pt : {1, 3}) {
    SCOPED_TRACE("point transform " + std::to_string(pt));
    ASSERT_TRUE(Tool("dcmcjpeg +el +sv 4 +pt " + std::to_string(pt) + " " + Quote(dir / "p.dcm") +
                     " " + Quote(dir / "pt.dcm")));
    // With a transform of 3, a 12-bit 0xABC comes back as 0xAB8. Comparing with the fixture's
    // values would fail, so dcmdjpeg's output, read by pydicom, takes their place.
    ASSERT_TRUE(Tool("dcmdjpeg " + Quote(dir / "pt.dcm") + " " + Quote(dir / "ptback.dcm")));
    std::vector<int32_t> reference;
    ASSERT_TRUE(PydicomValues(dir, dir / "ptback.dcm", reference));
    auto l = LoadFile(dir / "pt.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_TRUE(SameStored(*l, reference, 0, 12, 1));
  }
  // Several fragments for one frame (1 KiB each).
  ASSERT_TRUE(
      Tool("dcmcjpeg +el +sv 1 +fs 1 " + Quote(dir / "p.dcm") + " " + Quote(dir / "frag.dcm")));
  // Nothing is lost in this file, so the original values apply again. The raw frame has 200 x 60 x
  // 2 = 24000 bytes against 1 KiB per fragment.
  auto l = LoadFile(dir / "frag.dcm", 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_TRUE(SameStored(*l, values, 0, 12, 1));
}

TEST(DicomOracle, BaselineJpegFromDcmtkWithinTolerance) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // dcmtk carries its own IJG code, we use libjpeg-turbo: the lossy
  // decoders may round differently by a level or two.
  const struct {
    const char* args;
    int spp;
    const char* options;
  } cases[] = {{"alloc=8 stored=8 cols=64 rows=40", 1, "+eb"},
               {"alloc=8 spp=3 cols=48 rows=32", 3, "+eb"},
               {"alloc=8 spp=3 cols=48 rows=32 seed=4", 3, "+eb +s4"},
               {"alloc=8 stored=8 cols=32 rows=16 photometric=MONOCHROME1", 1, "+eb"},
               // Extended process of 8 bits (SOF1, transfer syntax .51).
               {"alloc=8 stored=8 cols=40 rows=24 seed=9", 1, "+ee"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.options);
    std::vector<int32_t> values;
    ASSERT_TRUE(MakeFixture(dir, "b", c.args, values));
    // The fixture's values are not compared here, since lossy coding changes them. The reference
    // is what dcmtk decodes from the same compressed file.
    ASSERT_TRUE(Tool(std::string("dcmcjpeg ") + c.options + " " + Quote(dir / "b.dcm") + " " +
                     Quote(dir / "jpg.dcm")));
    ASSERT_TRUE(Tool("dcmdjpeg " + Quote(dir / "jpg.dcm") + " " + Quote(dir / "back.dcm")));
    std::vector<int32_t> reference;
    ASSERT_TRUE(PydicomValues(dir, dir / "back.dcm", reference));
    auto l = LoadFile(dir / "jpg.dcm", 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    int worst = 0;
    for (int32_t y = 0; y < l->bitmap.Height(); ++y)
      for (int32_t x = 0; x < l->bitmap.Width(); ++x)
        for (int k = 0; k < c.spp; ++k) {
          const TRGB p = l->bitmap.Pixel(x, y);
          // A grey image is compared through red alone; for colour, k picks the channel in the
          // order of pydicom's samples.
          const int ours = c.spp == 1 ? p.r : k == 0 ? p.r : k == 1 ? p.g : p.b;
          const int theirs =
              reference[(static_cast<size_t>(y) * l->bitmap.Width() + x) * c.spp + k];
          // The largest difference of the whole image is collected and checked once, so a failure
          // shows how far apart the decoders are and not merely the first pixel that differs.
          worst = std::max(worst, std::abs(ours - theirs));
        }
    EXPECT_LE(worst, 2);
    if (c.spp == 1) {
      auto windowed = LoadFile(dir / "jpg.dcm", 0);
      // Allows 3 levels where lossless data get 1, because the decoders' differences and the
      // rounding of the window add up.
      EXPECT_TRUE(SameAsDcmj2pnm(dir, dir / "jpg.dcm", "+Wm", windowed->bitmap, 3));
    }
  }
  // img2dcm wraps a JPEG file as it is.
  ASSERT_TRUE(
      Tool("convert -size 40x30 gradient:black-white -colorspace gray " + Quote(dir / "g.jpg")));
  ASSERT_TRUE(Tool("img2dcm " + Quote(dir / "g.jpg") + " " + Quote(dir / "img.dcm")));
  ASSERT_TRUE(Tool("dcmdjpeg " + Quote(dir / "img.dcm") + " " + Quote(dir / "imgback.dcm")));
  std::vector<int32_t> reference;
  ASSERT_TRUE(PydicomValues(dir, dir / "imgback.dcm", reference));
  auto l = LoadFile(dir / "img.dcm", 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  // The bounds repeat the 40x30 given to convert above; change them together.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      ASSERT_LE(std::abs(static_cast<int>(GreyAt(l->bitmap, x, y)) -
                         reference[static_cast<size_t>(y) * 40 + x]),
                2);
}

// A refusal has to be a clean one: the load fails, the category says unsupported and the detail
// names the coding. The option +ee on 12-bit data gives extended JPEG with 12-bit samples, while
// the same option on 8-bit data decodes in the test above.
TEST(DicomOracle, TwelveBitJpegAndJpegLsAreRefusedNotGarbled) {
  REQUIRE_ORACLES();
  TTempDir dir;
  std::vector<int32_t> values;
  ASSERT_TRUE(MakeFixture(dir, "e", "stored=12 cols=32 rows=16", values));
  ASSERT_TRUE(Tool("dcmcjpeg +ee " + Quote(dir / "e.dcm") + " " + Quote(dir / "ext.dcm")));
  auto l = LoadFile(dir / "ext.dcm", 2);
  EXPECT_FALSE(l->ok);
  EXPECT_EQ(l->status.Failure.Category, frUnsupported);
  EXPECT_NE(l->status.Failure.Detail.find("12-bit JPEG"), std::string::npos)
      << l->status.Failure.Detail;
  // This tool is optional, so without it the JPEG-LS half is left out and the test still counts.
  if (HaveTool("dcmcjpls")) {
    ASSERT_TRUE(Tool("dcmcjpls " + Quote(dir / "e.dcm") + " " + Quote(dir / "ls.dcm")));
    auto ls = LoadFile(dir / "ls.dcm", 2);
    EXPECT_FALSE(ls->ok);
    EXPECT_EQ(ls->status.Failure.Category, frUnsupported);
    EXPECT_NE(ls->status.Failure.Detail.find("JPEG-LS"), std::string::npos)
        << ls->status.Failure.Detail;
  }
}

// Lossless streams of our own test encoder, with restart intervals and
// three interleaved components: dcmtk decodes them to the samples we coded,
// and so do we.
TEST(DicomOracle, RestartIntervalsAndInterleavedComponents) {
  REQUIRE_ORACLES();
  TTempDir dir;
  // Restart intervals count MCUs, which here hold one sample of each component, and lossless JPEG
  // wants whole rows. At a width of 19, 19 is one row, 38 two and 57 three; 0 means no restarts.
  const struct {
    int components, precision, predictor, restart;
  } cases[] = {{1, 12, 1, 19}, {1, 12, 4, 38}, {1, 16, 7, 19 * 3},
               {3, 8, 5, 19},  {3, 8, 2, 0},   {1, 8, 6, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, " + std::to_string(c.precision) +
                 " bits, predictor " + std::to_string(c.predictor) + ", restart " +
                 std::to_string(c.restart));
    const int w = 19, h = 9;
    std::vector<uint16_t> samples(static_cast<size_t>(w) * h * c.components);
    uint32_t s = 99;
    for (size_t i = 0; i < samples.size(); ++i) {
      // A fixed seed and unsigned arithmetic, which wraps by definition, give the same samples on
      // each run. The noise is the upper 12 bits of s, added to a ramp of 37 per sample; the mask
      // then folds the sum into the precision.
      s = s * 1103515245u + 12345u;
      // Smooth with noise, and both extremes.
      samples[i] = static_cast<uint16_t>(((i * 37) + (s >> 20)) & ((1u << c.precision) - 1));
    }
    // The largest sample next to 0 forces the largest difference the coder can meet: 4095 at 12
    // bits, 65535 at 16 bits.
    samples[0] = static_cast<uint16_t>((1u << c.precision) - 1);
    samples[1] = 0;
    TDataSet d;
    if (c.components == 3) {
      d.Image(h, w, 8, 8, 3, "RGB");
    } else {
      d.Image(h, w, c.precision > 8 ? 16 : 8, c.precision);
    }
    // One fragment holds the whole stream, and the offset table has the single entry 0 for the
    // single frame.
    d.Fragments(
        {EncodeLossless(samples, w, h, c.components, c.precision, c.predictor, 0, c.restart)}, {0});
    const TBytes file = FileOf(d.Bytes(), "1.2.840.10008.1.2.4.70");
    ASSERT_TRUE(WriteFileBytes(dir / "ours.dcm", file));
    // Widened to the type ReadValues returns, so that dcmtk's result can be compared as a whole
    // vector.
    std::vector<int32_t> expected(samples.begin(), samples.end());
    ASSERT_TRUE(Tool("dcmdjpeg " + Quote(dir / "ours.dcm") + " " + Quote(dir / "back.dcm")));
    std::vector<int32_t> theirs;
    ASSERT_TRUE(PydicomValues(dir, dir / "back.dcm", theirs));
    EXPECT_EQ(theirs, expected);
    // Decoded from the bytes in memory, the same ones that were written to ours.dcm for dcmtk.
    auto l = LoadDicom(file, 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_TRUE(SameStored(*l, expected, 0, c.precision, c.components));
  }
}

// JPEG 2000 code streams from OpenJPEG in encapsulated pixel data we wrap.
TEST(DicomOracle, JpegTwoThousandFramesFromOpenJpeg) {
  // dcmtk plays no part in this test, so it does not use REQUIRE_ORACLES and can run where only
  // OpenJPEG's tool and pydicom are installed.
  if (!HavePydicom() || !HaveTool("opj_compress"))
    GTEST_SKIP() << "pydicom or opj_compress missing";
  TTempDir dir;
  const struct {
    int bits;
    bool isSigned;
  } cases[] = {{8, false}, {12, false}, {16, false}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.isSigned ? " signed" : ""));
    const int w = 23, h = 11;
    std::vector<int32_t> values(static_cast<size_t>(w) * h);
    // Twelve signed bits give -2048 to 2047, sixteen unsigned bits 0 to 65535.
    const int32_t low = c.isSigned ? -(1 << (c.bits - 1)) : 0;
    const int32_t high = c.isSigned ? (1 << (c.bits - 1)) - 1 : (1 << c.bits) - 1;
    uint32_t s = 17;
    for (auto& v : values) {
      s = s * 1103515245u + 12345u;
      // The low bits of such a generator repeat after short periods, so eight of them are dropped
      // before the modulo. For 12 signed bits the remainder lies in 0 to 4095, and adding low
      // moves it to -2048 to 2047.
      v = low + static_cast<int32_t>((s >> 8) % static_cast<uint32_t>(high - low + 1));
    }
    // Both ends of the range are set by hand, because random values need not reach them.
    values.front() = low;
    values.back() = high;
    // Raw samples, big-endian words as opj_compress wants them.
    TBytes raw;
    for (int32_t v : values) {
      // A signed value keeps its sign extension in the 16-bit word: -2048 is written as F8 00.
      // Depths up to 8 bits take one byte per sample.
      if (c.bits > 8) raw.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
      raw.push_back(static_cast<uint8_t>(v));
    }
    ASSERT_TRUE(WriteFileBytes(dir / "in.raw", raw));
    // Raw input carries no header, so -F states width, height, one component, depth and
    // signedness. No rate is given, which leaves the compression lossless and allows the exact
    // comparison below.
    ASSERT_TRUE(Tool("opj_compress -i " + Quote(dir / "in.raw") + " -o " + Quote(dir / "out.j2k") +
                     " -n 2 -F " + std::to_string(w) + "," + std::to_string(h) + ",1," +
                     std::to_string(c.bits) + "," + (c.isSigned ? "s" : "u")));
    TDataSet body;
    // The depth and sign in the data set must agree with those given to opj_compress; the last
    // argument marks signed samples.
    body.Image(h, w, c.bits > 8 ? 16 : 8, c.bits, 1, "MONOCHROME2", c.isSigned ? 1 : 0);
    body.Fragments({ReadFileBytes(dir / "out.j2k")}, {0});
    auto l = LoadDicom(FileOf(body, "1.2.840.10008.1.2.4.90"), 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_TRUE(SameStored(*l, values, 0, c.bits, 1));
  }
}

}  // namespace
}  // namespace ardenvale::test
