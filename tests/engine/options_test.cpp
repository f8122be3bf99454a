/*
 * Checks how conversion settings are read from and written to INI text, and how they turn into
 * list entries, file types and output names. Options are filled by reading a section, where
 * missing keys give defaults and unusable values are limited or select nothing. The format index
 * then decides which list of second choices applies and which type and extension the output gets.
 * The naming tests replace the file system with a set of taken paths, so no files are needed.
 */
#include "engine/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "engine/ini_file.h"
#include "engine/output_name.h"
#include "imaging/core/file_types.h"

namespace ardenvale::engine {
namespace {

TEST(IniFile, KeysAndSectionsIgnoreCase) {
  // The text mixes a UTF-8 byte order mark, CRLF and LF line ends and spaces around "=". Only the
  // first "=" separates key from value, so Name reads as "a=b".
  const TIniFile ini =
      TIniFile::FromText("\xEF\xBB\xBF[Convert]\r\nScale = 50\r\nName=a=b\n[other]\nx=1\n");
  EXPECT_EQ(ini.ReadInteger("CONVERT", "scale", 0), 50);
  EXPECT_EQ(ini.ReadString("convert", "NAME", ""), "a=b");
  EXPECT_TRUE(ini.ReadBool("OTHER", "X", false));
  EXPECT_EQ(ini.ReadInteger("convert", "missing", 7), 7);
}

TEST(IniFile, BooleansReadAnyNonZeroNumberAsTrue) {
  const TIniFile ini = TIniFile::FromText("[s]\na=0\nb=1\nc=-3\nd=yes\n");
  EXPECT_FALSE(ini.ReadBool("s", "a", true));
  EXPECT_TRUE(ini.ReadBool("s", "b", false));
  EXPECT_TRUE(ini.ReadBool("s", "c", false));
  EXPECT_TRUE(ini.ReadBool("s", "d", true));  // not a number: the default
}

TEST(Options, DefaultsAndRoundTripThroughIni) {
  TConvertOptions o;
  o.Type = ofTIFF;
  o.Color = 0;
  o.Tiff_Com = 4;
  o.Resize = true;
  o.UseScale = false;
  o.Width = 800;
  o.Height = 600;
  o.FillColor = 0x00FF8040;
  o.ShuiYinPos = 9;
  o.ShuiYin = true;
  TIniFile ini;
  WriteOptions(ini, "CONVERT", o);
  // The watermark switch was set above but must not reach the file, while its position is stored
  // and comes back as 9.
  EXPECT_FALSE(ini.HasKey("CONVERT", "ShuiYin"));
  TConvertOptions back;
  ReadOptions(ini, "CONVERT", back);
  EXPECT_EQ(back.Type, ofTIFF);
  EXPECT_EQ(back.Color, 0);
  EXPECT_EQ(back.SecondText(), "TIFF_G4FAX(B/W)");
  EXPECT_EQ(back.Width, 800);
  EXPECT_EQ(back.FillColor, 0x00FF8040u);
  EXPECT_EQ(back.ShuiYinPos, 9);
  EXPECT_FALSE(back.ShuiYin);  // every start begins with the watermark off

  // Reading from an empty file pins the defaults, which are list indices for Color and JPEG_Com
  // but plain values for DPIvalue and ShuiYinTrans.
  TConvertOptions fresh;
  ReadOptions(TIniFile{}, "CONVERT", fresh);
  EXPECT_EQ(fresh.Type, 0);
  EXPECT_EQ(fresh.Color, 1);
  EXPECT_EQ(fresh.JPEG_Com, 16);
  EXPECT_EQ(fresh.DPIvalue, 72);
  EXPECT_EQ(fresh.ShuiYinTrans, 255);
}

TEST(Options, OutOfRangeIndicesSelectNothing) {
  TConvertOptions o;
  ReadOptions(TIniFile::FromText("[c]\nType=18\n"), "c", o);
  EXPECT_FALSE(o.HasOutputFormat());
  // Color is an index into the colour choices of the chosen format. JPEG has no index 5, which
  // gives -1, while index 1 below stands for position 7.
  ReadOptions(TIniFile::FromText("[c]\nType=2\nColor=5\n"), "c", o);
  EXPECT_EQ(o.Type, ofJPEG);
  EXPECT_EQ(o.ColourPosition(), -1);
  // An empty DPIvalue reads as 10, not as the 72 of a missing key, and a Scale of 3 is raised to
  // 5.
  ReadOptions(TIniFile::FromText("[c]\nType=2\nColor=1\nDPIvalue=\nScale=3\n"), "c", o);
  EXPECT_EQ(o.ColourPosition(), 7);
  EXPECT_EQ(o.DPIvalue, 10);
  EXPECT_EQ(o.Scale, 5);
}

TEST(Options, ListsAndEntryNumbers) {
  EXPECT_EQ(OutputFormatExtension(ofBMP), ".bmp");
  EXPECT_EQ(OutputFormatExtension(ofWBMP), ".wbmp");
  EXPECT_EQ(SecondList(ofJPEG).size(), 19u);
  // Index 16 is the default JPEG_Com, so a fresh configuration means quality 90; reordering the
  // list would change that silently.
  EXPECT_EQ(SecondList(ofJPEG)[16], "90");
  EXPECT_EQ(SecondList(ofJP2)[6], "7");
  EXPECT_EQ(SecondList(ofJ2K).back(), "100");
  EXPECT_EQ(IconSizeOfEntry("72 x 72"), 72);
  EXPECT_EQ(IconSizeOfEntry("16 x 16"), 16);
  // Text without a size falls back to 48, just as EntryNumber below returns the fallback passed to
  // it.
  EXPECT_EQ(IconSizeOfEntry("abc"), 48);
  EXPECT_EQ(EntryNumber("TIFF_LZW", 80), 80);
}

TEST(Options, WebpAndAvifFollowTheIcon) {
  // Indices 0..15 keep their meaning in existing settings files.
  EXPECT_STREQ(OutputFormatEntry(ofICON), "ICON (*.ico)");
  EXPECT_EQ(ofICON, 15);
  EXPECT_STREQ(OutputFormatEntry(ofWEBP), "WEBP (*.webp)");
  EXPECT_STREQ(OutputFormatEntry(ofAVIF), "AVIF (*.avif)");
  EXPECT_EQ(ResolveOutputType(ofWEBP, "/x/a.png").FileType, ftWEBP);
  EXPECT_EQ(ResolveOutputType(ofAVIF, "/x/a.png").FileType, ftAVIF);
  EXPECT_EQ(ResolveOutputType(ofAVIF, "/x/a.png").Extension, ".avif");
  EXPECT_EQ(OutputFormatByCliName("WebP"), ofWEBP);
  EXPECT_EQ(OutputFormatByCliName("avif"), ofAVIF);
  EXPECT_EQ(SecondList(ofWEBP).back(), kWebpLosslessEntry);
  // Indices 13 here and 10 for AVIF are the defaults checked at the end of this test, so they
  // stand for 75 and 60.
  EXPECT_EQ(SecondList(ofWEBP)[13], "75");
  EXPECT_EQ(SecondList(ofAVIF)[10], "60");
  EXPECT_STREQ(SecondListKey(ofWEBP), "WEBP_Com");
  EXPECT_STREQ(SecondListKey(ofAVIF), "AVIF_Com");

  TConvertOptions o;
  // Index 19 is the lossless entry at the end of the WebP list.
  ReadOptions(TIniFile::FromText("[c]\nType=16\nWEBP_Com=19\nAVIF_Com=40\n"), "c", o);
  EXPECT_EQ(o.Type, ofWEBP);
  EXPECT_EQ(o.SecondText(), kWebpLosslessEntry);
  // An AVIF entry outside its list selects none.
  EXPECT_EQ(o.AVIF_Com, -1);
  TConvertOptions fresh;
  ReadOptions(TIniFile{}, "c", fresh);
  EXPECT_EQ(fresh.WEBP_Com, 13);
  EXPECT_EQ(fresh.AVIF_Com, 10);
}

TEST(Options, KeepingTheSourceFormat) {
  struct Case {
    const char* source;
    int32_t type;
    const char* ext;
  };
  // A kept format also keeps the extension's spelling, as ".JPEG" shows. Icons, camera raw, HEIC,
  // WebP, AVIF and names without an extension become JPEG with ".jpg", although WebP and AVIF can
  // be chosen explicitly as outputs.
  for (const Case& c :
       {Case{"/x/photo.JPEG", 3, ".JPEG"}, Case{"/x/icon.ico", 3, ".jpg"},
        Case{"/x/scan.cr2", 3, ".jpg"}, Case{"/x/a.tif", 1, ".tif"}, Case{"/x/noext", 3, ".jpg"},
        Case{"/x/a.webp", 3, ".jpg"}, Case{"/x/a.HEIC", 3, ".jpg"}, Case{"/x/a.avif", 3, ".jpg"}}) {
    const TOutputType t = ResolveOutputType(ofOriginal, c.source);
    EXPECT_EQ(t.FileType, c.type) << c.source;
    EXPECT_EQ(t.Extension, c.ext) << c.source;
  }
  EXPECT_EQ(ResolveOutputType(ofPNG, "/x/a.bmp").FileType, 8);
}

TEST(OutputName, RenameNumbersEveryOutput) {
  std::set<std::string> existing;
  // Captures the set by reference, so paths inserted later count as taken in the following calls.
  auto taken = [&](const std::string& p) { return existing.count(p) > 0; };
  EXPECT_EQ(MakeOutputName("/out", "a", ".png", true, taken), "/out/a-001.png");
  existing.insert("/out/a-001.png");
  // The trailing slash must not be doubled, and the search moves on from the taken 001 to 002.
  EXPECT_EQ(MakeOutputName("/out/", "a", ".png", true, taken), "/out/a-002.png");
  // With 001 to 999 taken, the number grows to four digits instead of wrapping or failing.
  for (int i = 1; i <= 999; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "%03d", i);
    existing.insert(std::string("/out/b-") + n + ".png");
  }
  EXPECT_EQ(MakeOutputName("/out", "b", ".png", true, taken), "/out/b-1000.png");
  // Without renaming, the name gets no number at all.
  EXPECT_EQ(MakeOutputName("/out", "a", ".png", false, taken), "/out/a.png");
  // Only the last extension is removed, and a name without a dot stays whole.
  EXPECT_EQ(BaseNameOf("photo.tar.gz"), "photo.tar");
  EXPECT_EQ(BaseNameOf("README"), "README");
}

}  // namespace
}  // namespace ardenvale::engine
