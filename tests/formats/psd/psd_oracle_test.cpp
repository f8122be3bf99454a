// Interoperability with independent implementations: files ImageMagick
// writes decode to its pixels, and every variant we write decodes in
// ImageMagick (and GIMP's PSD loader) to ours. Lossless throughout, so every
// comparison is exact except GIMP's 16-to-8-bit rounding.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/formats/psd/psd_test_util.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {
namespace {

class PsdOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("convert") || !HaveTool("identify")) GTEST_SKIP() << "ImageMagick is missing";
    ASSERT_TRUE(dir_.Valid());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // ImageMagick's decode of image Index of File as raw samples of Map
  // ("rgb", "rgba", "gray", "cmyk"), 8 or 16 bits (big-endian).
  TBytes MagickRaw(const std::string& file, int index, const std::string& map, int depth) {
    const std::string out = Path("magick.raw");
    std::filesystem::remove(out);
    EXPECT_TRUE(RunTool("convert " + Quote(file + "[" + std::to_string(index) + "]") + " -depth " +
                        std::to_string(depth) + " -endian MSB " + map + ":" + Quote(out)))
        << file;
    return ReadFileBytes(out);
  }
  // "X Y W H" of image Index as ImageMagick sees it.
  std::string MagickGeometry(const std::string& file, int index) {
    std::string out;
    RunStatus("identify -format '%X %Y %w %h' " + Quote(file + "[" + std::to_string(index) + "]"),
              &out);
    return out;
  }
  // The same for a layer of ours.
  static std::string Geometry(const psd::TPsdLayer& l) {
    auto offset = [](int32_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); };
    return offset(l.PosX) + " " + offset(l.PosY) + " " + std::to_string(l.Bitmap->Width()) + " " +
           std::to_string(l.Bitmap->Height());
  }
  int MagickImageCount(const std::string& file) {
    std::string out;
    RunStatus("identify -format 'x' " + Quote(file), &out);
    return static_cast<int>(std::count(out.begin(), out.end(), 'x'));
  }

  TTempDir dir_;
};

// Our samples of B in the layout of an ImageMagick raw map.
TBytes OurSamples(const TPxBitmap& b, const std::string& map, int depth) {
  TBytes out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (depth == 16) {
        const int n = map == "gray" ? 1 : 3;
        for (int c = 0; c < n; ++c) {
          out.push_back(row[2 * (n * x + c) + 1]);
          out.push_back(row[2 * (n * x + c)]);
        }
      } else if (map == "cmyk") {
        for (int c = 0; c < 4; ++c) out.push_back(static_cast<uint8_t>(255 - row[4 * x + c]));
      } else if (map == "gray") {
        out.push_back(b.Pixel(x, y).r);
      } else {
        const TRGB p = b.Pixel(x, y);
        out.insert(out.end(), {p.r, p.g, p.b});
        if (map == "rgba") out.push_back(b.HasAlphaChannel() ? b.Alpha(x, y) : 255);
      }
    }
  }
  return out;
}

// The position of the first differing byte, or "equal".
std::string FirstDifference(const TBytes& a, const TBytes& b) {
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]);
  return "equal";
}

std::unique_ptr<TReadResult> LoadFile(const std::string& path, bool native) {
  auto r = std::make_unique<TReadResult>();
  TImageIO io(&r->bitmap);
  io.Params().NativePixelFormat = native;
  r->aborting = !io.LoadFromFile(path, false);
  r->params = io.Params();
  r->status = io.Status;
  return r;
}

// A 23 x 17 colour pattern, and the same as a PPM for ImageMagick.
void WritePattern(const std::string& ppm, TPxBitmap& b, int32_t w = 23, int32_t h = 17,
                  uint32_t seed = 1) {
  FillPattern(b, w, h, seed);
  WriteRefPpm(ppm, b);
}

TEST_F(PsdOracle, ImageMagickFilesDecodeToItsPixels) {
  TPxBitmap source;
  WritePattern(Path("src.ppm"), source);
  const std::string src = Quote(Path("src.ppm"));
  struct TCase {
    const char* name;
    std::string options;  // ImageMagick's, between the source and the output
    std::string map;
    int depth;
    bool native;
  };
  const std::string gradient16 = "-size 23x17 gradient:#102030-#f0e0c1 -depth 16";
  const std::vector<TCase> cases = {
      {"rgb", src + " -depth 8", "rgb", 8, false},
      {"rgb packbits", src + " -compress RLE -depth 8", "rgb", 8, false},
      {"grey", src + " -colorspace Gray -depth 8", "gray", 8, true},
      {"cmyk", src + " -colorspace CMYK -depth 8", "cmyk", 8, true},
      {"rgb 16", gradient16, "rgb", 16, true},
      {"grey 16", gradient16 + " -colorspace Gray", "gray", 16, true},
  };
  for (const TCase& c : cases) {
    const std::string file = Path(std::string("im-") + std::to_string(&c - cases.data()) + ".psd");
    ASSERT_TRUE(RunTool("convert " + c.options + " " + Quote(file))) << c.name;
    auto r = LoadFile(file, c.native);
    ASSERT_FALSE(r->aborting) << c.name << ": " << r->status.Failure.Text();
    const TBytes theirs = MagickRaw(file, 0, c.map, c.depth);
    const TBytes ours = OurSamples(r->bitmap, c.map, c.depth);
    EXPECT_EQ(ours, theirs) << c.name << ": " << FirstDifference(ours, theirs);
  }
}

// ImageMagick stores an image with alpha as a merged image of four channels
// and one layer. Its own reader takes the merged colours as matted with
// white and un-mattes them, which its writer never did, so its merged image
// comes back with other colours; the layer holds the image as written.
TEST_F(PsdOracle, ImageMagickFilesWithAlphaDecodeToItsLayer) {
  TPxBitmap source;
  WritePattern(Path("src.ppm"), source);
  const std::string file = Path("alpha.psd");
  ASSERT_TRUE(RunTool("convert " + Quote(Path("src.ppm")) +
                      " -alpha set -channel A -fx 'i/w' +channel -depth 8 " + Quote(file)));
  ASSERT_EQ(MagickImageCount(file), 2);
  EXPECT_EQ(MagickGeometry(file, 1), "+0 +0 23 17");
  auto r = LoadFile(file, false);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  const TBytes theirs = MagickRaw(file, 1, "rgba", 8);
  const TBytes ours = OurSamples(r->bitmap, "rgba", 8);
  EXPECT_EQ(ours, theirs) << FirstDifference(ours, theirs);
}

TEST_F(PsdOracle, ImageMagickLayersDecodeToItsLayers) {
  TPxBitmap bg, one, two;
  WritePattern(Path("bg.ppm"), bg, 9, 7, 1);
  WritePattern(Path("one.ppm"), one, 4, 3, 2);
  WritePattern(Path("two.ppm"), two, 3, 3, 3);
  const std::string file = Path("layers.psd");
  ASSERT_TRUE(RunTool("convert " + Quote(Path("bg.ppm")) + " \\( " + Quote(Path("one.ppm")) +
                      " -repage +2+1 \\) \\( " + Quote(Path("two.ppm")) +
                      " -alpha set -channel A -fx '(i+j)/5' +channel -repage +5+3 \\) -depth 8 " +
                      Quote(file)));
  ASSERT_EQ(MagickImageCount(file), 3);

  auto r = ReadPsdBytes(ReadFileBytes(file), true, false);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  ASSERT_EQ(r->layers.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const psd::TPsdLayer& l = r->layers[static_cast<size_t>(i)];
    EXPECT_EQ(MagickGeometry(file, i + 1), Geometry(l));
    const TBytes theirs = MagickRaw(file, i + 1, "rgba", 8);
    const TBytes ours = OurSamples(*l.Bitmap, "rgba", 8);
    EXPECT_EQ(ours, theirs) << "layer " << i + 1 << ": " << FirstDifference(ours, theirs);
  }
  // Several layers: a load gives the merged image.
  auto merged = LoadFile(file, false);
  ASSERT_FALSE(merged->aborting);
  const TBytes theirs = MagickRaw(file, 0, "rgb", 8);
  EXPECT_EQ(OurSamples(merged->bitmap, "rgb", 8), theirs);
}

// Indexed documents are left to GIMP: this ImageMagick reads none, not even
// its own ("improper image header").
TEST_F(PsdOracle, EveryVariantWeWriteDecodesInImageMagick) {
  struct TCase {
    const char* name;
    TPxPixelFormat format;
    std::string map;
    int depth;
    bool psb = false;
  };
  const std::vector<TCase> cases = {
      {"bitmap", px1g, "gray", 8},
      {"grey", px8g, "gray", 8},
      {"grey 16", px16g, "gray", 16},
      {"rgb", px24RGB, "rgb", 8},
      {"rgb and a fourth channel", px32RGB, "rgb", 8},
      {"cmyk", pxCMYK, "cmyk", 8},
      {"rgb 16", pxRGB48, "rgb", 16},
      {"large document", px24RGB, "rgb", 8, true},
  };
  for (const TCase& c : cases) {
    TPxBitmap image;
    ASSERT_TRUE(image.Allocate(21, 13, c.format));
    uint32_t s = 17 + c.format;
    for (int32_t y = 0; y < 13; ++y)
      for (int64_t i = 0; i < image.RowLen(); ++i) {
        s = s * 1664525u + 1013904223u;
        image.Scanline(y)[i] = static_cast<uint8_t>(s >> 24);
      }
    const std::string file =
        Path(std::string("ours-") + std::to_string(&c - cases.data()) + (c.psb ? ".psb" : ".psd"));
    TImageIO io(&image);
    io.Params().PsdLargeDocument = c.psb;
    ASSERT_TRUE(io.SaveToFile(file, ftPSD)) << c.name;
    const TBytes theirs = MagickRaw(file, 0, c.map, c.depth);
    const TBytes ours = OurSamples(image, c.map, c.depth);
    EXPECT_EQ(ours, theirs) << c.name << ": " << FirstDifference(ours, theirs);
  }
}

TEST_F(PsdOracle, LabDocumentsKeepTheirChannelsInImageMagick) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(5, 3, pxCIELab));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      uint8_t* p = image.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(40 * x + y);
      p[1] = static_cast<uint8_t>(static_cast<int8_t>(-60 + 30 * x));
      p[2] = static_cast<uint8_t>(static_cast<int8_t>(50 - 25 * y));
    }
  const std::string file = Path("lab.psd");
  TImageIO io(&image);
  ASSERT_TRUE(io.SaveToFile(file, ftPSD));
  std::string colourspace;
  RunStatus("identify -format '%[colorspace]' " + Quote(file + "[0]"), &colourspace);
  EXPECT_EQ(colourspace, "CIELab");
  // Taken as they are, ImageMagick's channels are L and a and b offset by
  // 128, as the file stores them.
  const std::string out = Path("lab.raw");
  ASSERT_TRUE(RunTool("convert " + Quote(file + "[0]") +
                      " -set colorspace sRGB -depth 8 rgb:" + Quote(out)));
  TBytes ours;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const uint8_t* p = image.Scanline(y) + 3 * x;
      ours.insert(ours.end(),
                  {p[0], static_cast<uint8_t>(p[1] + 128), static_cast<uint8_t>(p[2] + 128)});
    }
  const TBytes theirs = ReadFileBytes(out);
  EXPECT_EQ(ours, theirs) << FirstDifference(ours, theirs);
}

// Three layers over a 10 x 8 document: an opaque pattern over all of it, a
// pattern with alpha at (2, 1), a grey layer (stored as RGB) at (6, 4).
psd::TPsdLayerList SampleLayers(TPxPixelFormat colour) {
  psd::TPsdLayerList layers(3);
  FillPattern(*layers[0].Bitmap, 10, 8, 4);
  FillPattern(*layers[1].Bitmap, 5, 4, 5);
  TPxBitmap* alpha = layers[1].Bitmap->AlphaChannel();
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(60 * x + y);
  layers[1].PosX = 2;
  layers[1].PosY = 1;
  layers[1].Name = "with alpha";
  FillPattern(*layers[2].Bitmap, 4, 3, 6);
  layers[2].Bitmap->SetPixelFormat(px8g);
  layers[2].PosX = 6;
  layers[2].PosY = 4;
  for (psd::TPsdLayer& l : layers)
    if (l.Bitmap->PixelFormat() != px8g) l.Bitmap->SetPixelFormat(colour);
  return layers;
}

TEST_F(PsdOracle, OurLayersAreImageMagicksLayers) {
  for (TPxPixelFormat format : {px24RGB, pxRGB48}) {
    const psd::TPsdLayerList layers = SampleLayers(format);
    TPxBitmap merged;
    ASSERT_TRUE(merged.Allocate(10, 8, format));
    merged.Fill(0x00808080);
    TIOParams params;
    const TBytes data = WritePsdBytes(merged, params, layers);
    ASSERT_FALSE(data.empty());
    const std::string file = Path("layers-" + std::to_string(format) + ".psd");
    ASSERT_TRUE(WriteFileBytes(file, data));
    ASSERT_EQ(MagickImageCount(file), 4) << format;
    for (int i = 0; i < 3; ++i) {
      const psd::TPsdLayer& l = layers[static_cast<size_t>(i)];
      EXPECT_EQ(MagickGeometry(file, i + 1), Geometry(l)) << format << " layer " << i + 1;
      // At 16 bits ImageMagick gives the file's samples; an 8-bit sample v
      // reads as v x 257.
      const TBytes theirs = MagickRaw(file, i + 1, "rgba", 16);
      TBytes ours;
      TPxBitmap rgb;
      rgb.Assign(*l.Bitmap);
      rgb.SetPixelFormat(format == pxRGB48 ? pxRGB48 : px24RGB);
      for (int32_t y = 0; y < rgb.Height(); ++y)
        for (int32_t x = 0; x < rgb.Width(); ++x) {
          const uint8_t alpha = rgb.HasAlphaChannel() ? rgb.Alpha(x, y) : 255;
          if (format == pxRGB48) {
            const uint8_t* p = rgb.Scanline(y) + 6 * x;
            ours.insert(ours.end(), {p[1], p[0], p[3], p[2], p[5], p[4], alpha, alpha});
          } else {
            const TRGB c = rgb.Pixel(x, y);
            ours.insert(ours.end(), {c.r, c.r, c.g, c.g, c.b, c.b, alpha, alpha});
          }
        }
      EXPECT_EQ(ours, theirs) << format << " layer " << i + 1 << ": "
                              << FirstDifference(ours, theirs);
    }
  }
}

// GIMP's PSD loader, in one batch run for all files (it takes seconds to
// start): each file is flattened, made 8-bit RGB and saved as a PPM, and the
// number of layers it found is written beside it.
class PsdGimp : public PsdOracle {
 protected:
  void SetUp() override {
    if (!HaveTool("gimp")) GTEST_SKIP() << "GIMP is missing";
    PsdOracle::SetUp();
  }
  // Converts each (PSD, PPM) of Files; with Indexed given, also makes an
  // indexed document of 12 colours from that PPM: Indexed + ".psd", with its
  // pixels in Indexed + ".ppm".
  bool RunGimp(const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& indexed = "") {
    std::ofstream script(Path("batch.scm"));
    script
        << "(define (convert-one in out)\n"
           "  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE in in)))\n"
           "         (n (car (gimp-image-get-layers img))))\n"
           "    (if (not (= (car (gimp-image-base-type img)) RGB)) "
           "(gimp-image-convert-rgb img))\n"
           "    (if (not (= (car (gimp-image-get-precision img)) PRECISION-U8-GAMMA))\n"
           "        (gimp-image-convert-precision img PRECISION-U8-GAMMA))\n"
           "    (file-pnm-save RUN-NONINTERACTIVE img (car (gimp-image-flatten img)) out out 1)\n"
           "    (let ((port (open-output-file (string-append out \".layers\"))))\n"
           "      (write n port)\n"
           "      (close-output-port port))\n"
           "    (gimp-image-delete img)))\n"
           "(define (export-indexed in psd out)\n"
           "  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE in in))))\n"
           "    (gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 12 "
           "FALSE FALSE \"\")\n"
           "    (file-psd-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img)) "
           "psd psd 1 0)\n"
           "    (gimp-image-convert-rgb img)\n"
           "    (file-pnm-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img)) "
           "out out 1)\n"
           "    (gimp-image-delete img)))\n";
    script.close();
    std::string calls = "(begin (load \"" + Path("batch.scm") + "\")";
    for (const auto& [in, out] : files) calls += " (convert-one \"" + in + "\" \"" + out + "\")";
    if (!indexed.empty())
      calls +=
          " (export-indexed \"" + indexed + "\" \"" + indexed + ".psd\" \"" + indexed + ".ppm\")";
    calls += ")";
    std::string log;
    const int status = RunStatus(
        "HOME=" + Quote((std::filesystem::temp_directory_path() / "ardenvale-gimp-home").string()) +
            " timeout 300 gimp -i -n -d -f -b " + Quote(calls) + " -b '(gimp-quit 0)'",
        &log);
    if (status != 0) ADD_FAILURE() << log;
    return status == 0;
  }
};

TEST_F(PsdGimp, GimpReadsWhatWeWriteAndWritesIndexedDocumentsWeRead) {
  struct TCase {
    const char* name;
    TPxPixelFormat format;
  };
  const std::vector<TCase> cases = {
      {"rgb", px24RGB}, {"grey", px8g}, {"indexed", px8p}, {"bitmap", px1g}, {"rgb 16", pxRGB48},
  };
  std::vector<TPxBitmap> images(cases.size());
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    TPxBitmap& image = images[i];
    FillPattern(image, 19, 11, static_cast<uint32_t>(i + 1));
    if (cases[i].format == px8p) image.SetPaletteUsed(64);
    if (cases[i].format == pxRGB48) {
      // Samples that are not whole multiples of 257.
      image.SetPixelFormat(pxRGB48);
      for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 19 * 3; ++x) image.Scanline(y)[2 * x] = static_cast<uint8_t>(x * 5);
    } else {
      image.SetPixelFormat(cases[i].format);
    }
    const std::string file = Path("gimp-" + std::to_string(i) + ".psd");
    TImageIO io(&image);
    ASSERT_TRUE(io.SaveToFile(file, ftPSD)) << cases[i].name;
    files.push_back({file, Path("gimp-" + std::to_string(i) + ".ppm")});
  }
  // A layered document: GIMP composes the layers, not our merged image.
  psd::TPsdLayerList layers = SampleLayers(px24RGB);
  layers[1].Bitmap->RemoveAlphaChannel(false);
  TPxBitmap merged;
  ASSERT_TRUE(merged.Allocate(10, 8, 0x000000));
  TIOParams params;
  ASSERT_TRUE(WriteFileBytes(Path("gimp-layers.psd"), WritePsdBytes(merged, params, layers)));
  files.push_back({Path("gimp-layers.psd"), Path("gimp-layers.ppm")});
  TPxBitmap source;
  WritePattern(Path("source.ppm"), source);
  ASSERT_TRUE(RunGimp(files, Path("source.ppm")));

  for (size_t i = 0; i < cases.size(); ++i) {
    TRefImage ref;
    ASSERT_TRUE(ParseRefPnm(ReadFileBytes(files[i].second), ref)) << cases[i].name;
    EXPECT_EQ(ReadFileBytes(files[i].second + ".layers"), TBytes{'1'}) << cases[i].name;
    if (cases[i].format != pxRGB48) {
      EXPECT_TRUE(SamePixels(images[i], ref)) << cases[i].name;
      continue;
    }
    // GIMP rounds 16 bits to 8 (v x 255 / 65535); we take the high byte.
    ASSERT_EQ(ref.width, 19);
    int worst = 0;
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 19; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t* w = images[i].Scanline(y) + 2 * (3 * x + c);
          const int v = (w[0] | (w[1] << 8)) * 255 / 65535;
          worst = std::max(worst, std::abs(v - static_cast<int>(ref.At(x, y, c))));
        }
    EXPECT_LE(worst, 1) << cases[i].name;
  }
  TRefImage composed;
  ASSERT_TRUE(ParseRefPnm(ReadFileBytes(Path("gimp-layers.ppm")), composed));
  EXPECT_EQ(ReadFileBytes(Path("gimp-layers.ppm.layers")), TBytes{'3'});
  TPxBitmap expected;
  psd::FlattenLayers(layers, 10, 8, expected);
  EXPECT_TRUE(SamePixels(expected, composed));

  // GIMP's indexed document.
  auto indexed = LoadFile(Path("source.ppm.psd"), true);
  ASSERT_FALSE(indexed->aborting) << indexed->status.Failure.Text();
  EXPECT_EQ(indexed->bitmap.PixelFormat(), px8p);
  TRefImage gimpPixels;
  ASSERT_TRUE(ParseRefPnm(ReadFileBytes(Path("source.ppm.ppm")), gimpPixels));
  EXPECT_TRUE(SamePixels(indexed->bitmap, gimpPixels));
}

}  // namespace
}  // namespace ardenvale::test
