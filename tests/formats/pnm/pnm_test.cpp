// PNM reader and writer: the token reader, the six forms, scaling, comments,
// the forms written, bad input, netpbm and ImageMagick as independent
// codecs, and the driver.

#include <gtest/gtest.h>

#include <string>

#include "formats/pnm/pnm.h"
#include "formats/pnm/pnm_tokens.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/image_io.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

using namespace std::string_literals;

// These tests feed byte strings built in memory to the PNM reader and compare pixels, parameters,
// progress and the aborting flag with values worked out by hand. The write tests go the other way,
// from a small bitmap and a TIOParams to the exact bytes of the file. ReadPnmBytes and
// WritePnmBytes carry nearly all of this traffic. The PnmOracle tests exchange files with external
// tools in a temporary directory and compare pixel by pixel, and the last test goes through
// TImageIO instead of calling the reader and writer directly.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Keeps together what one read leaves behind. The progress record works on the aborting member, so
// the object has to stay at one address while the read runs; ReadPnmBytes therefore creates it on
// the heap and hands out the pointer.
struct TPnmRead {
  TPxBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  std::vector<int> progress;
};

std::unique_ptr<TPnmRead> ReadPnmBytes(const std::vector<uint8_t>& data, bool native = false,
                                       bool paramsOnly = false) {
  auto r = std::make_unique<TPnmRead>();
  TPxMemoryStream stream(data);
  TProgressRec progress(r->aborting);
  progress.Callback = [&r](void*, int p) { r->progress.push_back(p); };
  r->params.NativePixelFormat = native;
  ReadPxm(stream, r->bitmap, r->params, paramsOnly, progress);
  return r;
}

// The stream's content is returned even when the write aborts, so a caller can check that a failed
// write left no bytes. Both pointers are optional; failed receives the flag as it stands after
// WritePxm returns.
std::vector<uint8_t> WritePnmBytes(TPxBitmap& b, TIOParams& p, bool* failed = nullptr,
                                   std::vector<int>* progressOut = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  if (progressOut) progress.Callback = [progressOut](void*, int v) { progressOut->push_back(v); };
  WritePxm(stream, b, p, progress);
  if (failed) *failed = aborting;
  return stream.Data();
}

std::vector<std::string> Tokens(const std::string& text) {
  TPxMemoryStream stream(Bytes(text));
  TByteReader in(stream);
  TPnmTokenReader reader(in);
  std::vector<std::string> out;
  while (!reader.AtEnd()) out.push_back(reader.Next());
  return out;
}

TEST(PnmTokens, SplitsOnAnyOtherByte) {
  // A comment comes back as one token: "#" plus its text, with blanks trimmed at both ends but
  // kept inside. Elsewhere a comma separates just as a blank does, and the blank at the end of the
  // text adds no empty token.
  EXPECT_EQ(Tokens("P6\n# made  by\ttest \r\n12 x7,255 "),
            (std::vector<std::string>{"P6", "#made  by\ttest", "12", "x7", "255"}));
  // The byte that ends a token is consumed: a "#" right after one is lost.
  EXPECT_EQ(Tokens("P2#c 3"), (std::vector<std::string>{"P2", "c", "3"}));
  // A comment of blanks still yields a token, the bare "#", so callers must expect one without
  // text.
  EXPECT_EQ(Tokens("  #   \n5"), (std::vector<std::string>{"#", "5"}));
  // The end of the data ends a token too; no separator is needed after the last one.
  EXPECT_EQ(Tokens("7"), (std::vector<std::string>{"7"}));
  int32_t v = 0;
  // Leading zeros stay decimal. The first failing value is 2^31, one more than an int32_t holds,
  // and it is refused rather than wrapped; trailing letters and empty text are refused as well.
  EXPECT_TRUE(ParsePnmInteger("0255", v));
  EXPECT_EQ(v, 255);
  EXPECT_FALSE(ParsePnmInteger("2147483648", v));
  EXPECT_FALSE(ParsePnmInteger("12a", v));
  EXPECT_FALSE(ParsePnmInteger("", v));
}

TEST(PnmTokens, ContentTestRestoresThePosition) {
  struct Case {
    const char* text;
    bool pnm;
  };
  for (const Case c :
       {Case{"P5 3 2 255", true}, Case{"# c\nP1\n# w\n3\n2", true}, Case{"P7 3 2", false},
        Case{"P6 0 2", false}, Case{"P6 3", false}, Case{"BM", false}}) {
    // The two bytes in front put the start at position 2, so a content test that simply rewound to
    // 0 would be caught by the position check below.
    TPxMemoryStream stream(Bytes(std::string("xx") + c.text));
    stream.Seek(2);
    EXPECT_EQ(LooksLikePnm(stream), c.pnm) << c.text;
    EXPECT_EQ(stream.Position(), 2) << c.text;
  }
}

TEST(PnmRead, HeaderCommentsAndCommonFields) {
  // The blank after the 3 matters: it ends the number and is consumed, so the "#" behind it can
  // start a comment. In "3#second" the "#" itself would be consumed and the comment lost.
  auto r = ReadPnmBytes(Bytes("P5\n# first\n3 #second\n1\n255\n\x01\x02\x03"));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.PxmComments, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(r->params.Width, 3);
  EXPECT_EQ(r->params.OriginalHeight, 1);
  EXPECT_EQ(r->params.BitsPerSample, 8);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  // The header has no field for resolution, so the global default is expected.
  EXPECT_EQ(r->params.DpiX(), PxGlobalSettings().DefaultDpiX);
  EXPECT_EQ(r->params.ImageCount(), 1);
  ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(3, 3, 3));
  EXPECT_EQ(r->progress, (std::vector<int>{100}));
}

TEST(PnmRead, EightBitScaling) {
  // M = 255 is copied; M = 15 scales 0..15 to 0..255; values above M wrap.
  auto r = ReadPnmBytes(Bytes("P5 4 1 15\n\x00\x01\x0F\x10"s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 0).g, 0);
  EXPECT_EQ(r->bitmap.Pixel(1, 0).g, 17);
  EXPECT_EQ(r->bitmap.Pixel(2, 0).g, 255);
  // 16 x 255 / 15 is 272, and 272 modulo 256 leaves 16: a sample just above the maximum turns dark
  // instead of being clamped to 255.
  EXPECT_EQ(r->bitmap.Pixel(3, 0).g, 16 * 255 / 15 % 256);
  r = ReadPnmBytes(Bytes("P6 1 1 255\n\x10\x20\x30"));
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0x10, 0x20, 0x30));
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  // Integer part of v / M x 255, exactly: 1 / 3 x 255 = 85.
  r = ReadPnmBytes(Bytes("P2 1 1 3\n1"));
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(85, 85, 85));
}

TEST(PnmRead, SixteenBitSamples) {
  // The s suffix keeps the zero byte; as a plain literal the raster would end after \x80. Samples
  // are stored high byte first, so these are 0xFFFF, 0x8000 and 0x0102.
  const std::string p6 = std::string("P6 1 1 65535\n") + "\xFF\xFF\x80\x00\x01\x02"s;
  auto r = ReadPnmBytes(Bytes(p6));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.BitsPerSample, 16);
  ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
  // The scaled values are truncated: 32768 x 255 / 65535 is 127.5 and gives 127, and 258 x 255 /
  // 65535 gives 1.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(255, 0x8000 * 255 / 65535, 0x0102 * 255 / 65535));
  r = ReadPnmBytes(Bytes(p6), true);
  ASSERT_EQ(r->bitmap.PixelFormat(), pxRGB48);
  const uint8_t* row = r->bitmap.Scanline(0);
  // In the bitmap the low byte comes first, the reverse of the file, so the reader has to swap
  // each pair even when it keeps 16 bits.
  EXPECT_EQ(row[0] | (row[1] << 8), 0xFFFF);
  EXPECT_EQ(row[2] | (row[3] << 8), 0x8000);
  EXPECT_EQ(row[4] | (row[5] << 8), 0x0102);
  // M = 1000: scaled to the full 16-bit range.
  r = ReadPnmBytes(Bytes(std::string("P5 2 1 1000\n") + "\x01\xF4\x03\xE8"), true);
  ASSERT_EQ(r->bitmap.PixelFormat(), px16g);
  row = r->bitmap.Scanline(0);
  // The bytes 01 F4 are 500, and 500 x 65535 / 1000 = 32767.5 is cut to 32767. The second sample,
  // 03 E8, equals the maximum and reaches 65535.
  EXPECT_EQ(row[0] | (row[1] << 8), 500 * 65535 / 1000);
  EXPECT_EQ(row[2] | (row[3] << 8), 65535);
}

TEST(PnmRead, TextForms) {
  // P1: digits need no blanks and other characters are skipped.
  auto r = ReadPnmBytes(Bytes("P1 3 2\n01x0\n1 1 0"));
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  EXPECT_EQ(r->bitmap.Pixel(0, 0).r, 255);  // 0 is white
  EXPECT_EQ(r->bitmap.Pixel(1, 0).r, 0);
  EXPECT_EQ(r->bitmap.Pixel(2, 0).r, 255);
  EXPECT_EQ(r->bitmap.Pixel(0, 1).r, 0);
  EXPECT_EQ(r->bitmap.Pixel(2, 1).r, 255);
  EXPECT_EQ(r->progress, (std::vector<int>{50}));  // not after the last row
  // P3 with a token that is no number (0) and a comment inside the raster.
  r = ReadPnmBytes(Bytes("P3 2 1 100\n100 50 zz # note\n 0 100 300"));
  ASSERT_FALSE(r->aborting);
  // 50 of 100 gives 127.5, cut to 127, and "zz" supplies the 0 for blue. The comment takes no
  // sample's place, so the second pixel starts at the 0 after it. Its blue is 765 modulo 256,
  // which is 253.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(255, 127, 0));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0, 255, 765 % 256));
}

TEST(PnmRead, BinaryBitsAreInverted) {
  // Ten pixels take two bytes, highest bit first: A0 is 1010 0000 and 40 is 0100 0000. Pixels 8
  // and 9 are the top two bits of the second byte, and the remaining six bits are padding.
  auto r = ReadPnmBytes(Bytes("P4 10 1\n\xA0\x40"));
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  EXPECT_EQ(r->bitmap.Pixel(0, 0).r, 0);  // 1 is black
  EXPECT_EQ(r->bitmap.Pixel(1, 0).r, 255);
  EXPECT_EQ(r->bitmap.Pixel(2, 0).r, 0);
  EXPECT_EQ(r->bitmap.Pixel(9, 0).r, 0);
  EXPECT_EQ(r->bitmap.Pixel(8, 0).r, 255);
}

TEST(PnmRead, ParamsOnly) {
  // The data ends after the header, where a full read would need 7000 x 5000 x 6 bytes. Success
  // therefore shows that the raster is neither read nor allocated.
  auto r = ReadPnmBytes(Bytes("P6 7000 5000 65535\n"), false, true);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.Width, 7000);
  EXPECT_EQ(r->params.BitsPerSample, 16);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(PnmRead, BadFilesFail) {
  // The cut rasters are short by different amounts: "plain bits ending early" has 8 of its 9
  // digits, while the 4 x 4 P6 has 6 of its 48 bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"magic only", "P5"},
      {"no height", "P5 3"},
      {"zero width", "P5 0 3 255\n"},
      {"width not a number", "P5 x 3 255\n"},
      {"unknown magic", "P7 1 1 255\nA"},
      {"not a magic", "Q5 1 1 255\nA"},
      {"maximum 0", "P5 1 1 0\nA"},
      {"maximum not a number", "P2 1 1 z\n1"},
      {"maximum above 65535", "P6 1 1 70000\nABCDEF"},
      {"binary rows cut", "P6 4 4 255\nABCDEF"},
      {"16-bit rows cut", "P5 2 2 65535\nABCDEF"},
      {"bits cut", "P4 9 3\nAB"},
      {"plain bits cut", "P1 3 3\n0 1 0 1"},
      {"plain samples cut", "P2 3 3 255\n1 2 3 4 5 6 7"},
      {"plain bits ending early", "P1 3 3\n0 1 0 1 0 1 0 1"},
      {"absurd size", "P6 2147483647 2147483647 255\n"},
      {"size beyond the limit", "P4 65536 65536\n"},
  };
  for (const auto& [name, text] : cases) {
    auto r = ReadPnmBytes(Bytes(text));
    EXPECT_TRUE(r->aborting) << name;
    // A bitmap may remain after a failure, but no larger than the 3 x 3 of the plain cases. The
    // cut 4 x 4 P6 and 9 x 3 P4 must not leave one of their declared size. The cast keeps the
    // product from overflowing.
    EXPECT_LE(static_cast<int64_t>(r->bitmap.Width()) * r->bitmap.Height(), 9) << name;
  }
}

TEST(PnmWrite, FormsAndHeaders) {
  TPxBitmap colour;
  ASSERT_TRUE(colour.Allocate(2, 1, px24RGB));
  colour.SetPixel(0, 0, MakeRGB(255, 0, 0));
  colour.SetPixel(1, 0, MakeRGB(1, 2, 3));
  struct Case {
    int32_t bps, spp;
    std::string expected;
  };
  // The byte counts given to std::string are needed because several rasters contain zero bytes.
  // For grey, 21 x 255 / 100 gives 53 (0x35) and (21 + 142 + 24) / 100 gives 1. At 16 bits each
  // byte is doubled, so 0x02 becomes 0x0202, which maps 255 to exactly 65535. In the P4 case 0x40
  // is a white pixel, a black one and six padding bits.
  for (const Case& c : {
           Case{8, 3, "P6 2 1 255\n" + std::string("\xFF\x00\x00\x01\x02\x03", 6)},
           // grey: the weighted sum 21 R + 71 G + 8 B, divided by 100
           Case{8, 1, "P5 2 1 255\n" + std::string("\x35\x01", 2)},
           Case{16, 3,
                "P6 2 1 65535\n" + std::string("\xFF\xFF\0\0\0\0\x01\x01\x02\x02\x03\x03", 12)},
           // no 16-bit P5 is written: 8-bit colour instead
           Case{16, 1, "P6 2 1 255\n" + std::string("\xFF\x00\x00\x01\x02\x03", 6)},
           Case{1, 1, "P4 2 1\n" + std::string("\x40", 1)},
       }) {
    TIOParams p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    bool failed = true;
    const auto d = WritePnmBytes(colour, p, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::string(d.begin(), d.end()), c.expected) << c.bps << "/" << c.spp;
  }
  EXPECT_EQ(colour.PixelFormat(), px24RGB);  // the caller's image is unchanged
}

TEST(PnmWrite, Rgb48AndBitImages) {
  TPxBitmap deep;
  ASSERT_TRUE(deep.Allocate(1, 1, pxRGB48));
  // Three words, low byte first: 0x1234, 0x5678 and 0x9ABC. The file must hold them high byte
  // first. No depth is set in the parameters, so the maximum of 65535 follows from the bitmap's
  // pixel format.
  const uint8_t words[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  std::memcpy(deep.Scanline(0), words, 6);
  TIOParams p;
  auto d = WritePnmBytes(deep, p);
  EXPECT_EQ(std::string(d.begin(), d.end()),
            "P6 1 1 65535\n" + std::string("\x12\x34\x56\x78\x9A\xBC", 6));
  TPxBitmap bits;
  // Nine pixels spill into a second byte. Eight set bits mean white and are inverted to 00; the
  // cleared ninth becomes the top bit of 80, with zeros as padding.
  ASSERT_TRUE(bits.Allocate(9, 1, px1g));
  bits.Fill(1);
  bits.SetPixel(8, 0, 0u);
  d = WritePnmBytes(bits, p);  // px1g wins over BitsPerSample 8
  EXPECT_EQ(std::string(d.begin(), d.end()), "P4 9 1\n" + std::string("\x00\x80", 2));
}

TEST(PnmWrite, CommentsFollowTheMagic) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, px24RGB));
  b.Fill(0);
  TIOParams p;
  p.PxmComments = {"one", "two"};
  const auto d = WritePnmBytes(b, p);
  // The comments stand between the magic and the size, each on its own line, and the three zero
  // bytes are the single black pixel.
  const std::string expected = "P6 \n# one\n\n# two\n1 1 255\n" + std::string(3, '\0');
  EXPECT_EQ(std::string(d.begin(), d.end()), expected);
  auto r = ReadPnmBytes(d);
  ASSERT_FALSE(r->aborting);
  // Reading back gives exactly two entries: the "# " is stripped and the empty line between the
  // comments adds none.
  EXPECT_EQ(r->params.PxmComments, p.PxmComments);
}

TEST(PnmWrite, ProgressAndNothingToWrite) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(1, 3, px24RGB));
  b.Fill(0);
  TIOParams p;
  std::vector<int> progress;
  WritePnmBytes(b, p, nullptr, &progress);
  // One call per row, with the percentage truncated: 1 of 3 gives 33 and 2 of 3 gives 66.
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(1, 1, px8g));
  // No form is written for 4-bit grey, so the write must abort before even a header goes out. The
  // pixels of this bitmap are left unset, which has no effect on the result.
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  bool failed = false;
  EXPECT_TRUE(WritePnmBytes(grey, p, &failed).empty());
  EXPECT_TRUE(failed);
}

// --- netpbm and ImageMagick

class PnmOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping or failing a fatal assertion in SetUp keeps the test body from running, so the
    // tests can rely on src.ppm being there.
    if (!HaveTool("pnmtoplainpnm") || !HaveTool("pamdepth") || !HaveTool("pamtopnm"))
      GTEST_SKIP() << "netpbm is missing";
    ASSERT_TRUE(dir_.Valid());
    // A width of 23 leaves one padding bit at the end of each row in the bit forms.
    FillPattern(source_, 23, 13, 5);
    WriteRefPpm(dir_ / "src.ppm", source_);
  }
  std::string Path(const std::string& n) const { return dir_ / n; }

  // Runs Command (output in File) and reads the result with our reader.
  std::unique_ptr<TPnmRead> Produce(const std::string& command, const std::string& file,
                                    bool native = false) {
    // A fatal assertion needs a function returning void, so a failed command is recorded here and
    // the read still goes on.
    EXPECT_TRUE(RunTool(command)) << command;
    return ReadPnmBytes(ReadFileBytes(file), native);
  }

  TTempDir dir_;
  TPxBitmap source_;
};

// Integer part of v / M x Scale.
uint32_t Scaled(uint32_t v, uint32_t m, uint32_t scale) {
  // Multiplying first keeps the fraction until the division. With samples and scale up to 65535
  // the product is at most 4294836225, which still fits in 32 bits.
  return v * scale / m;
}

TEST_F(PnmOracle, EveryFormWrittenByNetpbmReadsIdentically) {
  const std::string src = Quote(Path("src.ppm"));
  struct Variant {
    const char* name;
    std::string make;    // writes the variant to v.pnm
    std::string binary;  // writes its binary equivalent to ref.pnm
    // What the reader should report in its parameters. This need not follow from the maximum
    // alone: plain P3 with maximum 1000 is expected as 8 bits, the binary forms with 65535 as 16.
    int32_t bps, spp;
  };
  const std::string v = Quote(Path("v.pnm")), ref = Quote(Path("ref.pnm"));
  const std::vector<Variant> variants = {
      {"P6", "cp " + src + " " + v, "cp " + src + " " + ref, 8, 3},
      {"P3", "pnmtoplainpnm " + src + " > " + v, "cp " + src + " " + ref, 8, 3},
      {"P5", "ppmtopgm " + src + " > " + v, "ppmtopgm " + src + " > " + ref, 8, 1},
      {"P2", "ppmtopgm " + src + " | pnmtoplainpnm > " + v, "ppmtopgm " + src + " > " + ref, 8, 1},
      {"P4", "ppmtopgm " + src + " | pamditherbw -threshold | pamtopnm > " + v,
       "cp " + v + " " + ref, 1, 1},
      {"P1", "ppmtopgm " + src + " | pamditherbw -threshold | pamtopnm | pnmtoplainpnm > " + v,
       "ppmtopgm " + src + " | pamditherbw -threshold | pamtopnm > " + ref, 1, 1},
      {"P6 16-bit", "pamdepth 65535 " + src + " > " + v, "cp " + v + " " + ref, 16, 3},
      {"P5 16-bit", "ppmtopgm " + src + " | pamdepth 65535 > " + v, "cp " + v + " " + ref, 16, 1},
      {"P5 M=15", "ppmtopgm " + src + " | pamdepth 15 > " + v, "cp " + v + " " + ref, 8, 1},
      {"P3 M=1000", "pamdepth 1000 " + src + " | pnmtoplainpnm > " + v,
       "pamdepth 1000 " + src + " > " + ref, 8, 3},
  };
  for (const auto& var : variants) {
    SCOPED_TRACE(var.name);
    auto r = Produce(var.make, Path("v.pnm"));
    // Has to run after Produce, because several of these commands copy the v.pnm that it has just
    // written.
    ASSERT_TRUE(RunTool(var.binary));
    TRefImage theirs;
    ASSERT_TRUE(ParseRefPnm(ReadFileBytes(Path("ref.pnm")), theirs));
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(r->params.BitsPerSample, var.bps);
    EXPECT_EQ(r->params.SamplesPerPixel, var.spp);
    ASSERT_EQ(r->bitmap.Width(), theirs.width);
    ASSERT_EQ(r->bitmap.Height(), theirs.height);
    for (int32_t y = 0; y < theirs.height; ++y)
      for (int32_t x = 0; x < theirs.width; ++x) {
        TRGB expected;
        // A maximum of 1 marks a bit image, whose colour is taken as the reference image gives it.
        // Other samples are scaled here with the reader's own rule, and a grey one is repeated in
        // all three channels.
        if (theirs.maxValue == 1) {
          expected = theirs.Colour(x, y);
        } else {
          uint8_t c[3];
          for (int i = 0; i < 3; ++i)
            c[i] = static_cast<uint8_t>(
                Scaled(theirs.At(x, y, theirs.channels == 3 ? i : 0), theirs.maxValue, 255));
          expected = MakeRGB(c[0], c[1], c[2]);
        }
        // Fatal, so a wrong variant reports its first differing pixel rather than up to 299 of
        // them; the remaining variants are then not run.
        ASSERT_EQ(r->bitmap.Pixel(x, y), expected) << x << "," << y;
      }
  }
  // 16-bit samples kept natively.
  auto r = Produce("pamdepth 65535 " + src + " > " + v, Path("v.pnm"), true);
  TRefImage theirs;
  ASSERT_TRUE(ParseRefPnm(ReadFileBytes(Path("v.pnm")), theirs));
  ASSERT_EQ(r->bitmap.PixelFormat(), pxRGB48);
  // Spot check of one sample: row 3, pixel 5, red. A pixel takes 6 bytes, so it starts at byte 30,
  // low byte first.
  const uint8_t* row = r->bitmap.Scanline(3);
  EXPECT_EQ(static_cast<uint32_t>(row[6 * 5] | (row[6 * 5 + 1] << 8)), theirs.At(5, 3, 0));
}

TEST_F(PnmOracle, OurFilesReadIdenticallyByNetpbmAndImageMagick) {
  TPxBitmap bits;
  bits.Assign(source_);
  // Reduced to bits before writing, so that the P4 file can be compared exactly with the image it
  // came from.
  bits.SetPixelFormat(px1g);
  struct Variant {
    const char* name;
    const TPxBitmap* image;
    int32_t bps, spp;
  };
  for (const Variant& var : {Variant{"P6", &source_, 8, 3}, Variant{"P6 16-bit", &source_, 16, 3},
                             Variant{"P5", &source_, 8, 1}, Variant{"P4", &bits, 1, 1}}) {
    SCOPED_TRACE(var.name);
    TPxBitmap image;
    // The writer takes a non-const bitmap, so each variant writes a copy and the shared source
    // stays as it was for the next one.
    image.Assign(*var.image);
    TIOParams p;
    p.BitsPerSample = var.bps;
    p.SamplesPerPixel = var.spp;
    p.PxmComments = {"written by a test"};
    WriteFileBytes(Path("ours.pnm"), WritePnmBytes(image, p));
    // What our file holds, by our own reading.
    auto ours = ReadPnmBytes(ReadFileBytes(Path("ours.pnm")));
    ASSERT_FALSE(ours->aborting);
    std::vector<std::string> readers = {"pamtopnm " + Quote(Path("ours.pnm"))};
    // ImageMagick is optional; without it netpbm alone judges the file.
    if (HaveTool("convert")) readers.push_back("convert " + Quote(Path("ours.pnm")) + " pnm:-");
    for (const auto& reader : readers) {
      TRefImage theirs;
      ASSERT_TRUE(DecodeWith(reader + " > " + Quote(Path("t.pnm")), Path("t.pnm"), theirs))
          << reader;
      EXPECT_TRUE(SamePixels(ours->bitmap, theirs)) << reader;
    }
    // And what it should hold.
    if (var.spp == 1 && var.bps == 8) {
      // The P5 file holds less than its colour source, so the expected grey is computed from the
      // source with the global weights. The other variants must equal their source directly.
      for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x) {
          const TRGB c = image.Pixel(x, y);
          const auto g = static_cast<uint8_t>(PxGlobalSettings().Grey(c.r, c.g, c.b));
          ASSERT_EQ(ours->bitmap.Pixel(x, y), MakeRGB(g, g, g));
        }
    } else {
      EXPECT_TRUE(SamePixels(ours->bitmap, image));
    }
  }
}

TEST(PnmDriver, SavesAndLoadsThroughTheDriver) {
  // Comes before any save or load, because SaveToFile and LoadFromFile are given just a file name
  // and need the registered format to handle it.
  formats::Register_pnm();
  TTempDir dir;
  TPxBitmap image;
  FillPattern(image, 6, 4);
  TImageIO saver(&image);
  saver.Params().PxmComments = {"hello"};
  const std::string file = dir / "t.ppm";
  ASSERT_TRUE(saver.SaveToFile(file));
  TPxBitmap loaded;
  TImageIO loader(&loaded);
  ASSERT_TRUE(loader.LoadFromFile(file, false));
  EXPECT_EQ(loader.Params().FileType, ftPXM);
  // The comment travels through the file: it is set on the saver's parameters before saving and
  // must turn up in those of a separate loader.
  EXPECT_EQ(loader.Params().PxmComments, std::vector<std::string>{"hello"});
  EXPECT_TRUE(SamePixels(loaded, image));
}

}  // namespace
}  // namespace ardenvale::test
