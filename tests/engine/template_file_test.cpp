// Template files: the container's byte layout, damaged and foreign files,
// the options part's keys and the rules for taking a template's options.

#include "engine/template_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/ini_file.h"
#include "engine/option_table.h"
#include "tests/support/test_support.h"

namespace ardenvale::engine {
namespace {

using namespace std::string_literals;

// The container starts with a ten-character signature and an eight-digit length for the options
// text, here 17. Each file follows as a name padded on the left to twenty characters, an
// eight-digit length and the data. Wpng.w has six characters, so fourteen spaces come before it.
TEST(TemplateFile, PacksTheSignatureLengthsAndRightAlignedNames) {
  TTemplate t;
  t.OptionsIni = "[CONVERT]\nType=2\n";
  t.Files.push_back({"Wpng.w", "PNGDATA"});
  const std::optional<std::string> bytes = PackTemplate(t);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "ORVEXSTORE00000017[CONVERT]\nType=2\n"
            "              Wpng.w00000007PNGDATA"s);

  TTemplate back;
  ASSERT_EQ(UnpackTemplate(*bytes, back), TTemplateResult::Ok);
  EXPECT_EQ(back.OptionsIni, t.OptionsIni);
  ASSERT_EQ(back.Files.size(), 1u);
  EXPECT_EQ(back.Files[0].Name, "Wpng.w");
  EXPECT_EQ(back.Files[0].Data, "PNGDATA");
  // The addresses are compared: the result points into the template's own Files, so it must not be
  // used after that list has changed.
  EXPECT_EQ(TemplateWatermark(back), &back.Files[0]);

  // Options alone: 18 bytes plus the INI.
  t.Files.clear();
  // The 18 bytes are the signature's 10 and the length field's 8.
  EXPECT_EQ(PackTemplate(t)->size(), 18 + t.OptionsIni.size());
  // A name of exactly twenty characters fills its field.
  t.Files.push_back({std::string(20, 'n'), "x"});
  ASSERT_TRUE(PackTemplate(t));
  // The first record starts at 35, after 18 bytes of header and 17 of options. A full-width name
  // has no padding, so its length digits follow at once.
  EXPECT_EQ(PackTemplate(t)->substr(35), std::string(20, 'n') + "00000001x");
}

TEST(TemplateFile, WhatCannotBePacked) {
  struct Case {
    const char* what;
    TTemplate content;
  };
  // Every refusal guards the layout: an options length of zero would be rejected on reading, and a
  // name of 21 characters would push the length digits out of their place.
  const Case cases[] = {
      {"no options", {"", {}}},
      {"a name longer than its field", {"[CONVERT]\n", {{std::string(21, 'n'), "x"}}}},
      {"an empty name", {"[CONVERT]\n", {{"", "x"}}}},
  };
  for (const Case& c : cases) EXPECT_FALSE(PackTemplate(c.content)) << c.what;
}

TEST(TemplateFile, ForeignDamagedAndTrailingData) {
  const std::string ini = "[CONVERT]\nType=1\n";  // 17 bytes
  const std::string good = "ORVEXSTORE00000017" + ini;
  // A record of 32 bytes: 20 for the name, 8 for the length and 4 of data.
  const std::string record = "              Wpng.w00000004ABCD";
  struct Case {
    const char* what;
    std::string bytes;
    TTemplateResult result;
    size_t files;
  };
  // A wrong signature or an options length that is not a positive number makes the file foreign.
  // Data that ends before a field or its announced length is complete makes it truncated. After
  // the options, a record length of zero or one that is no number simply ends the list, and the
  // records read so far count. The cut at 24 falls inside the length field, after the name's 20
  // bytes and four digits.
  const Case cases[] = {
      {"options only", good, TTemplateResult::Ok, 0},
      {"one record", good + record, TTemplateResult::Ok, 1},
      {"two records", good + record + record, TTemplateResult::Ok, 2},
      {"empty file", "", TTemplateResult::Foreign, 0},
      {"another signature", "ORVEXSTORF00000017" + ini, TTemplateResult::Foreign, 0},
      {"a PNG", "\x89PNG\r\n\x1a\n0000000000000000", TTemplateResult::Foreign, 0},
      {"options length zero", "ORVEXSTORE00000000" + ini, TTemplateResult::Foreign, 0},
      {"options length negative", "ORVEXSTORE-0000017" + ini, TTemplateResult::Foreign, 0},
      {"options length not a number", "ORVEXSTORE0000001x" + ini, TTemplateResult::Foreign, 0},
      {"cut inside the options length", "ORVEXSTORE0000", TTemplateResult::Truncated, 0},
      {"cut inside the options", good.substr(0, good.size() - 1), TTemplateResult::Truncated, 0},
      {"cut inside a record's name", good + "      Wpng", TTemplateResult::Truncated, 0},
      {"cut inside a record's length", good + record.substr(0, 24), TTemplateResult::Truncated, 0},
      {"cut inside a record's data", good + record.substr(0, record.size() - 1),
       TTemplateResult::Truncated, 0},
      {"record length zero ends the records", good + record + "              Wpng.w00000000",
       TTemplateResult::Ok, 1},
      {"record length not a number ends the records",
       good + record + std::string(20, ' ') + "junkjunk and more", TTemplateResult::Ok, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTemplate content;
    // The marker shows whether a failed read changed the caller's template. Only a complete read
    // may replace it.
    content.OptionsIni = "untouched";
    EXPECT_EQ(UnpackTemplate(c.bytes, content), c.result);
    if (c.result == TTemplateResult::Ok) {
      EXPECT_EQ(content.OptionsIni, ini);
      EXPECT_EQ(content.Files.size(), c.files);
    } else {
      // A file that is not read whole gives nothing.
      EXPECT_EQ(content.OptionsIni, "untouched");
      EXPECT_TRUE(content.Files.empty());
    }
  }
}

TEST(TemplateFile, FilesOnDisk) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Valid());
  TTemplate t;
  t.OptionsIni = TemplateOptionsText(TConvertOptions{});
  // The length is passed explicitly because the data begins with a zero byte, where a plain C
  // string would end.
  t.Files.push_back({"Wpng.w", std::string("\0\1\2\3", 4)});
  const std::string path = dir / "a.ecv";
  {
    std::ofstream old(path, std::ios::binary);
    old << "an older and much longer file that must not leave a tail behind";
  }
  // The path already holds other text, so this save has to replace the file completely; the size
  // check below would catch leftover bytes.
  ASSERT_TRUE(SaveTemplateFile(path, t));
  TTemplate back;
  ASSERT_EQ(LoadTemplateFile(path, back), TTemplateResult::Ok);
  EXPECT_EQ(back.OptionsIni, t.OptionsIni);
  ASSERT_EQ(back.Files.size(), 1u);
  EXPECT_EQ(back.Files[0].Data, t.Files[0].Data);
  // The header takes 18 bytes, the record's name and length fields 20 + 8 = 28, and the data 4.
  EXPECT_EQ(std::filesystem::file_size(path), 18 + t.OptionsIni.size() + 28 + 4);

  EXPECT_EQ(LoadTemplateFile(dir / "missing.ecv", back), TTemplateResult::Unreadable);
  // A folder is reported in the same way as a missing file.
  EXPECT_EQ(LoadTemplateFile(dir.Path().string(), back), TTemplateResult::Unreadable);
  EXPECT_FALSE(SaveTemplateFile(dir / "no/such/folder/a.ecv", t));
  // Nothing is left beside a file that could not be written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(TemplateOptions, KeysInTheirOrderWithTheWatermarkSwitchAndWithoutIconTransparency) {
  TConvertOptions o;
  // Both switches are on, so only the rules of each file decide which one is written. A template
  // keeps ShuiYin and drops IcoTran; the settings file does the reverse.
  o.ShuiYin = true;
  o.IcoTran = true;
  o.FillColor = 0x00123456;
  const std::string text = TemplateOptionsText(o);
  const TIniFile ini = TIniFile::FromText(text);
  EXPECT_EQ(ini.Sections(), std::vector<std::string>{"CONVERT"});
  const std::vector<std::string> expected = {
      "JPEG_Com",  "PNG_Com",   "Tiff_Com",  "JP2000_Com",   "PDF_Com",      "PS_Com",
      "ICO_Com",   "Color",     "DPI",       "DPIvalue",     "Type",         "Exif",
      "PDFMargin", "InOne",     "Rotate90",  "RotateIdx",    "Resize",       "UseScale",
      "Scale",     "ResizeCut", "Width",     "Height",       "Fill",         "FillColor",
      "ShuiYin",   "ShuiYinLR", "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "ShuiYinPos"};
  // Comparing the lists as a whole checks the order of the keys too, so an option added to the
  // template has to be entered here in its place.
  EXPECT_EQ(ini.SectionKeys("CONVERT"), expected);
  EXPECT_EQ(ini.ReadString("CONVERT", "ShuiYin", ""), "1");
  // Colours are stored as decimal numbers: 0x00123456 is written as 1193046.
  EXPECT_EQ(ini.ReadString("CONVERT", "FillColor", ""), std::to_string(0x00123456));
  // The section line takes 10 characters with its line break and the first key 11, hence 21.
  EXPECT_EQ(text.substr(0, 21), "[CONVERT]\nJPEG_Com=16");

  // The settings file keeps IcoTran and the WebP and AVIF qualities, and
  // never the watermark switch.
  TIniFile settings;
  WriteOptions(settings, "CONVERT", o);
  EXPECT_TRUE(settings.HasKey("CONVERT", "IcoTran"));
  EXPECT_TRUE(settings.HasKey("CONVERT", "WEBP_Com"));
  EXPECT_TRUE(settings.HasKey("CONVERT", "AVIF_Com"));
  EXPECT_FALSE(settings.HasKey("CONVERT", "ShuiYin"));
}

TEST(TemplateOptions, MissingKeysTakeDefaultsAndPlacementNeedsTheWatermark) {
  // These values differ from the ones a template would bring or default to, so each check can tell
  // kept, replaced and reset options apart.
  TConvertOptions current;
  current.Type = ofTIFF;
  current.Scale = 55;
  current.Width = 1000;
  current.ShuiYinLR = 40;
  current.ShuiYinTrans = 100;
  current.ShuiYinPos = 9;
  current.IcoTran = true;
  current.WEBP_Com = 3;
  current.BrightMode = 0;
  current.BrightValue = 30;
  current.Paper = "A3";

  struct Case {
    const char* what;
    std::string ini;
    bool shuiYin;
    int lr, trans, pos;
  };
  // The last row also shows that section and key names are matched without regard to case, that a
  // switch of 7 counts as on, and that position 12 falls back to the default 5.
  const Case cases[] = {
      // The watermark off: its placement stays as it was.
      {"watermark off", "[CONVERT]\nType=2\nShuiYin=0\nShuiYinLR=10\nShuiYinTrans=20\n", false, 40,
       100, 9},
      {"no watermark key", "[CONVERT]\nType=2\nShuiYinLR=10\n", false, 40, 100, 9},
      // On: the template's placement, with defaults for what it lacks.
      {"watermark on", "[CONVERT]\nType=2\nShuiYin=1\nShuiYinLR=10\nShuiYinTrans=20\n", true, 10,
       20, 5},
      {"watermark on, position outside the grid", "[convert]\ntype=2\nshuiyin=7\nShuiYinPos=12\n",
       true, 0, 255, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy, so nothing applied by one template carries over to the
    // next.
    TConvertOptions o = current;
    ApplyTemplateOptions(c.ini, o);
    EXPECT_EQ(o.Type, ofJPEG);
    // Keys the template lacks take their defaults, not the current values.
    EXPECT_EQ(o.Scale, 100);
    EXPECT_EQ(o.Width, 640);
    EXPECT_EQ(o.ShuiYin, c.shuiYin);
    EXPECT_EQ(o.ShuiYinLR, c.lr);
    EXPECT_EQ(o.ShuiYinTrans, c.trans);
    EXPECT_EQ(o.ShuiYinPos, c.pos);
    // What a template does not keep.
    EXPECT_TRUE(o.IcoTran);
    EXPECT_EQ(o.WEBP_Com, 3);
    EXPECT_EQ(o.BrightMode, 0);
    EXPECT_EQ(o.BrightValue, 30);
    EXPECT_EQ(o.Paper, "A3");
  }
}

TEST(TemplateOptions, ColourIsAnIndexIntoTheListOfTheTemplatesFormat) {
  struct Case {
    const char* ini;
    int color;
    int position;
  };
  // Color is the index in the format's own list and ColourPosition the place in the full one. JPEG
  // offers only two entries, so its index 1 maps to position 7 and its index 0 to position 1. An
  // index outside the list gives -1 for both.
  const Case cases[] = {
      {"[CONVERT]\nType=2\nColor=1\n", 1, 7},    // JPEG: the second entry is true colour
      {"[CONVERT]\nType=2\nColor=0\n", 0, 1},    // JPEG: grey
      {"[CONVERT]\nType=2\nColor=4\n", -1, -1},  // not in the two-entry list
      {"[CONVERT]\nType=1\nColor=4\n", 4, 4},    // BMP: 64 colours
      {"[CONVERT]\nType=1\n", 1, 1},             // the default entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TConvertOptions o;
    // Starting from BMP matters for the JPEG row with Color=4: that index exists in the BMP list,
    // so it is turned down only if the template's Type is the one it is judged by. The 6 must not
    // survive the template without a Color key.
    o.Type = ofBMP;
    o.Color = 6;
    ApplyTemplateOptions(c.ini, o);
    EXPECT_EQ(o.Color, c.color);
    EXPECT_EQ(o.ColourPosition(), c.position);
  }
}

TEST(TemplateOptions, WrittenAndReadBackKeyByKey) {
  TConvertOptions o;
  o.Type = ofPDF;
  o.Color = 0;
  o.JPEG_Com = 3;
  o.PNG_Com = 9;
  o.Tiff_Com = 5;
  o.JP2000_Com = 18;
  o.PDF_Com = 5;
  o.PS_Com = 1;
  o.ICO_Com = 8;
  o.DPI = true;
  o.DPIvalue = 300;
  o.Exif = true;
  o.PDFMargin = 3;
  o.InOne = true;
  o.Rotate90 = true;
  o.RotateIdx = 4;
  o.Resize = true;
  o.UseScale = false;
  o.Scale = 35;
  o.ResizeCut = 2;
  o.Width = 1205;
  o.Height = 905;
  o.Fill = true;
  o.FillColor = 0x00C08040;
  // The switch has to be on here, because placement values are taken from a template only together
  // with the watermark.
  o.ShuiYin = true;
  o.ShuiYinLR = 15;
  o.ShuiYinTB = 25;
  o.ShuiYinTrans = 130;
  o.ShuiYinScale = 70;
  o.ShuiYinPos = 3;
  const std::string text = TemplateOptionsText(o);
  TConvertOptions back;
  ApplyTemplateOptions(text, back);
  // Walking the option table covers options added later as well. One that is kept in templates but
  // not set above fails the second check.
  for (const TOptionSpec& spec : OptionSpecs()) {
    if (!KeptIn(spec, TOptionFile::Template)) continue;
    EXPECT_EQ(OptionValue(spec, back), OptionValue(spec, o)) << spec.Key;
    // If a value equalled its default, the comparison above would pass even when the key was never
    // written or read.
    EXPECT_NE(OptionValue(spec, back), spec.Default) << spec.Key << " proves nothing";
  }
}

}  // namespace
}  // namespace ardenvale::engine
