/*
 * Pins down the table of file formats and the lookups over it: by position, by type code, by
 * extension and, for saving, by file name. Loading and saving use separate extension lists that
 * disagree in places, and both are fixed here case by case. The table, the GIF coders in
 * PxGlobalSettings and the platform extension setting are shared by all tests, so a test that
 * changes one of them restores it before it ends.
 */
#include "imaging/io/registry.h"

#include <gtest/gtest.h>

#include "imaging/core/global_settings.h"

namespace ardenvale {
namespace {

// One expected entry. The read and write flags say whether the entry has a function for that
// direction, not whether the function works.
struct RegistryRow {
  int32_t type;
  const char* fullName;
  const char* extensions;
  uint16_t dialogPage;
  bool read;
  bool write;
};

// Registration order is part of the contract: extension lookups take the
// first entry.
const RegistryRow kExpectedTable[] = {
    {1, "TIFF Image", "TIFF;TIF;FAX;G3N;G3F;XIF", 8, true, true},
    {2, "GIF Image", "GIF", 16, true, true},
    {3, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", 4, true, true},
    {4, "PaintBrush", "PCX", 64, true, true},
    {5, "Windows Bitmap", "BMP;DIB;RLE", 32, true, true},
    {21, "Raw Bitmap", "", 0, true, true},
    {6, "Windows Icon", "ICO", 0, true, true},
    {7, "Windows Cursor", "CUR", 0, true, false},
    {8, "Portable Network Graphics", "PNG", 128, true, true},
    {28, "DICOM Medical Image", "DICOM;DCM;DIC;V2", 0, true, true},
    {9, "Windows Metafile", "WMF", 0, true, false},
    {10, "Enhanced Metafile", "EMF", 0, true, false},
    {11, "Targa Image", "TARGA;TGA;VDA;ICB;VST;PIX", 256, true, true},
    {12, "Portable Pixmap", "PXM;PPM;PGM;PBM", 0, true, true},
    {16, "Wireless Bitmap", "WBMP", 0, true, true},
    {13, "JPEG2000", "JP2", 512, true, true},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512, true, true},
    {17, "PostScript", "PS;EPS", 0, false, true},
    {18, "Adobe PDF", "PDF", 0, false, true},
    {19, "Multipage PCX", "DCX", 0, true, true},
};

// GIF's capabilities follow the process-wide LZW coders; give it dummies.
class WithGifCoders {
 public:
  // The whole settings object is copied, but the destructor puts back only the two coders, so
  // other settings changed in the meantime stay changed.
  WithGifCoders() : saved_(PxGlobalSettings()) {
    PxGlobalSettings().GifLzwDecode = [](TPxStream&, int32_t, int32_t, uint8_t*, bool) {};
    PxGlobalSettings().GifLzwEncode = [](TPxStream&, int32_t, int32_t, int32_t, const uint8_t*,
                                         bool) {};
  }
  ~WithGifCoders() {
    PxGlobalSettings().GifLzwDecode = saved_.GifLzwDecode;
    PxGlobalSettings().GifLzwEncode = saved_.GifLzwEncode;
  }

 private:
  TPxGlobalSettings saved_;
};

TEST(Registry, TableInRegistrationOrder) {
  // Needed before the loop, since the GIF row expects both a reader and a writer.
  WithGifCoders gif;
  // Runs on through both lists, 20 rows and then 9 types, so at the end it is the expected count
  // of 29 and also the first position without an entry.
  int index = 0;
  for (const RegistryRow& row : kExpectedTable) {
    const TPxFileFormatInfo* info = FileFormatByIndex(index++);
    ASSERT_NE(info, nullptr) << row.fullName;
    EXPECT_EQ(info->FileType, row.type);
    EXPECT_EQ(info->FullName, row.fullName);
    EXPECT_EQ(info->Extensions, row.extensions);
    EXPECT_EQ(info->DialogPage, row.dialogPage) << row.fullName;
    EXPECT_TRUE(info->InternalFormat);
    EXPECT_EQ(static_cast<bool>(info->ReadFunction), row.read) << row.fullName;
    EXPECT_EQ(static_cast<bool>(info->WriteFunction), row.write) << row.fullName;
    // The pointers are compared: lookup by code and by position must lead to the same entry, not
    // to equal copies.
    EXPECT_EQ(FileFormatInfo(row.type), info);
  }
  // Then camera raw, PSD, the vector and layer files, SVG, and the types of
  // the library-backed modules: HEIF, WebP and AVIF.
  const int32_t rest[] = {ftRAW, ftPSD, ftVEC, ftALL, ftLYR, ftSVG, ftHEIF, ftWEBP, ftAVIF};
  for (int32_t type : rest) EXPECT_EQ(FileFormatByIndex(index++)->FileType, type);
  EXPECT_EQ(FileFormatCount(), index);
  EXPECT_EQ(FileFormatByIndex(index), nullptr);

  const TPxFileFormatInfo* raw = FileFormatInfo(ftRAW);
  EXPECT_EQ(raw->ExtensionCount(), 36);
  EXPECT_EQ(raw->Extension(0), "CRW");
  // The last of the 36 extensions has index 35.
  EXPECT_EQ(raw->Extension(35), "SRW");
  EXPECT_FALSE(raw->WriteFunction);
  EXPECT_FALSE(FileFormatInfo(ftSVG)->ReadFunction);
  EXPECT_EQ(FileFormatInfo(ftLYR)->ExtensionCount(), 3);

  const struct {
    int32_t type;
    const char* fullName;
    const char* extensions;
    bool write;
  } library[] = {
      {ftHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", false},
      {ftWEBP, "WebP", "WEBP", true},
      {ftAVIF, "AV1 Image File", "AVIF;AVIFS", true},
  };
  for (const auto& row : library) {
    const TPxFileFormatInfo* info = FileFormatInfo(row.type);
    ASSERT_NE(info, nullptr) << row.fullName;
    EXPECT_EQ(info->FullName, row.fullName);
    EXPECT_EQ(info->Extensions, row.extensions);
    EXPECT_TRUE(info->ReadFunction) << row.fullName;
    EXPECT_EQ(static_cast<bool>(info->WriteFunction), row.write) << row.fullName;
  }
}

TEST(Registry, UnknownAndPlatformCodesHaveNoEntry) {
  // Having no entry does not mean a code is unused: the extension lookup below returns 22 and 23
  // for video files, and the save lookup returns 29 for .jxr and 32 for .dds.
  for (int32_t type : {0, 15, 22, 23, 29, 30, 32, 99, -1})
    EXPECT_EQ(FileFormatInfo(type), nullptr) << type;
}

TEST(Registry, ExtensionAccessAndFilter) {
  const TPxFileFormatInfo* tiff = FileFormatInfo(ftTIFF);
  EXPECT_EQ(tiff->ExtensionCount(), 6);
  EXPECT_EQ(tiff->Extension(1), "TIF");
  // Positions 0 to 5 are valid. One past the end and a negative index give an empty string and no
  // error, so callers need no range check of their own.
  EXPECT_EQ(tiff->Extension(6), "");
  EXPECT_EQ(tiff->Extension(-1), "");
  EXPECT_EQ(ExtensionFilter(ftJPEG), "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif");
  EXPECT_EQ(ExtensionFilter(ftPNG), "*.png");
  // Two different reasons for an empty filter: the raw bitmap has an entry without extensions, and
  // ftDDS has no entry at all.
  EXPECT_EQ(ExtensionFilter(ftBMPRAW), "");
  EXPECT_EQ(ExtensionFilter(ftWEBP), "*.webp");
  EXPECT_EQ(ExtensionFilter(ftDDS), "");
}

TEST(Registry, GifCapabilitiesFollowTheLzwCoders) {
  auto& g = PxGlobalSettings();
  const auto decode = g.GifLzwDecode;
  const auto encode = g.GifLzwEncode;
  g.GifLzwDecode = nullptr;
  g.GifLzwEncode = nullptr;
  // Without coders the GIF entry stays in the table and loses only its functions, so the pointer
  // can be used without a null check.
  EXPECT_FALSE(FileFormatInfo(ftGIF)->ReadFunction);
  EXPECT_FALSE(FileFormatInfo(ftGIF)->WriteFunction);
  {
    WithGifCoders gif;
    // Taking away the encoder alone shows that reading and writing depend on separate coders. The
    // end of the block then restores the null values that WithGifCoders found, and the originals
    // follow after it.
    g.GifLzwEncode = nullptr;
    EXPECT_TRUE(FileFormatInfo(ftGIF)->ReadFunction);
    EXPECT_FALSE(FileFormatInfo(ftGIF)->WriteFunction);
  }
  g.GifLzwDecode = decode;
  g.GifLzwEncode = encode;
}

TEST(Registry, FileTypeFromExtension) {
  // Case and a leading dot make no difference, but the whole extension must match: .jp is not
  // taken for .jpg, nor .pdfa for .pdf.
  const struct {
    const char* ext;
    int32_t type;
  } cases[] = {
      {".TIF", 1},   {"tif", 1},    {".xif", 1},    {".Jpg", 3},  {"jfif", 3},  {".pix", 11},
      {".pbm", 12},  {".v2", 28},   {".cr2", 20},   {".SRW", 20}, {".psb", 24}, {".eps", 17},
      {".cur", 7},   {".mpg", 23},  {".MPEG", 23},  {".mpe", 23}, {".wmv", 22}, {".avi", 0},
      {".webp", 34}, {".heic", 33}, {".AVIFS", 35}, {".dds", 0},  {".hdp", 0},  {".foo", 0},
      {"", 0},       {".", 0},      {".jp", 0},     {".pdfa", 0}, {".win", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTypeFromExtension(c.ext), c.type) << c.ext;
  EXPECT_EQ(FindByExtension("JPG"), FileFormatInfo(ftJPEG));
  EXPECT_EQ(FindByExtension(".unknown"), nullptr);
  EXPECT_EQ(FileTypeFromFileName("/a/b.c/photo.TIFF"), 1);
  // The dot belongs to a folder name, so this file has no extension. In the next name only the
  // part after the last dot counts.
  EXPECT_EQ(FileTypeFromFileName("/a/b.png/noextension"), 0);
  EXPECT_EQ(FileTypeFromFileName("archive.tar.PGM"), 12);
}

TEST(Registry, ExtensionPatternMatch) {
  EXPECT_TRUE(ExtensionMatches(".jpg", "*.JPG;*.JPEG"));
  EXPECT_TRUE(ExtensionMatches("JPEG", "*.jpg;*.jpeg"));
  // The text is the tail of jpeg; a plain substring search would wrongly accept it.
  EXPECT_FALSE(ExtensionMatches(".peg", "*.jpg;*.jpeg"));
  EXPECT_FALSE(ExtensionMatches(".jp", "*.jpg;*.jpeg"));
  EXPECT_TRUE(ExtensionMatches(".anything", "*.*"));
  // The pattern *.* accepts even a missing extension. The empty piece after the semicolon does no
  // harm, and by itself, as in the last check, it matches nothing.
  EXPECT_TRUE(ExtensionMatches("", "*.*;"));
  EXPECT_FALSE(ExtensionMatches("", "*.jpg"));
  EXPECT_FALSE(ExtensionMatches(".", "*.;"));
}

TEST(Registry, SaveSideTypeUsesItsOwnList) {
  // Compare with the lookup for loading: there .xif is TIFF and .pix is Targa, while here both
  // give 0. The other way round, .win, .pdfa and .dds have a type here and none there.
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {
      {"a.jpg", 3},   {"a.JFIF", 3}, {"a.jp2", 13},   {"a.jpc", 14},  {"a.pcx", 4},
      {"a.dcx", 19},  {"a.gif", 2},  {"a.g3n", 1},    {"a.xif", 0},   {"a.png", 8},
      {"a.rle", 5},   {"a.win", 11}, {"a.pix", 0},    {"a.ppm", 12},  {"a.ico", 6},
      {"a.wbmp", 16}, {"a.eps", 17}, {"a.pdfa", 18},  {"a.epdf", 18}, {"a.psb", 24},
      {"a.jxr", 29},  {"a.dds", 32}, {"a.heics", 33}, {"a.webp", 34}, {"a.dicom", 28},
      {"a.all", 27},  {"a.lyr", 26}, {"a.cur", 7},    {"a.emf", 10},  {"a.wmf", 9},
      {"a.vec", 25},  {"a.svg", 31}, {"a.nef", 20},   {"a.3fr", 20},  {"a.avif", 35},
      {"a", 0},       {"a.txt", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SaveFileTypeFromFileName(c.name), c.type) << c.name;
}

TEST(Registry, OtherPlatformFormatsSetting) {
  EXPECT_EQ(OtherPlatformFormats(), "");
  SetOtherPlatformFormats("*.xyz;*.Abc");
  EXPECT_EQ(SaveFileTypeFromFileName("photo.ABC"), ftOtherWIC);
  // A shorter extension must not match the start of *.xyz.
  EXPECT_EQ(SaveFileTypeFromFileName("photo.xy"), 0);
  // Its extensions belong to the platform-codec entry, which is not here.
  EXPECT_EQ(FindByExtension(".xyz"), nullptr);
  EXPECT_EQ(FileTypeFromExtension("abc"), 0);
  // It is asked before the fixed list.
  SetOtherPlatformFormats("*.png");
  EXPECT_EQ(SaveFileTypeFromFileName("photo.png"), ftOtherWIC);
  // A lone dash matches no extension, so the fixed list answers again.
  SetOtherPlatformFormats("-");
  EXPECT_EQ(SaveFileTypeFromFileName("photo.png"), ftPNG);
  EXPECT_EQ(FileTypeFromExtension(".png"), ftPNG);
  // The setting outlives the test, and the first check above expects it to be empty.
  SetOtherPlatformFormats("");
}

TEST(Registry, AddedFormats) {
  // A built-in type code cannot be taken over; the call is refused and the PNG entry stays
  // internal.
  TPxFileFormatInfo builtinClash;
  builtinClash.FileType = ftPNG;
  EXPECT_FALSE(AddFileFormat(builtinClash));
  EXPECT_TRUE(FileFormatInfo(ftPNG)->InternalFormat);

  TPxFileFormatInfo info;
  info.FileType = 200;
  info.FullName = "Test Format";
  // PNG is listed on purpose to collide with the built-in entry, which must keep winning the
  // lookup.
  info.Extensions = "ZZT;PNG";
  info.InternalFormat = true;  // ignored for added formats
  ASSERT_TRUE(AddFileFormat(info));
  const TPxFileFormatInfo* added = FileFormatInfo(200);
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(added->InternalFormat);
  EXPECT_EQ(FileTypeFromExtension(".zzt"), 200);
  // The built-in entry comes first in registration order.
  EXPECT_EQ(FileTypeFromExtension(".png"), ftPNG);
  EXPECT_EQ(ExtensionFilter(200), "*.zzt;*.png");

  info.FullName = "Replaced";
  // Adding the same code again replaces the entry and is not refused, unlike for a built-in type.
  // The new name is read through a fresh lookup, not through the earlier pointer.
  ASSERT_TRUE(AddFileFormat(info));
  EXPECT_EQ(FileFormatInfo(200)->FullName, "Replaced");
  RemoveFileFormat(200);
  // Removing a built-in type has no effect, as the last check shows, whereas 200 is really gone.
  RemoveFileFormat(ftPNG);
  EXPECT_EQ(FileFormatInfo(200), nullptr);
  EXPECT_NE(FileFormatInfo(ftPNG), nullptr);
}

}  // namespace
}  // namespace ardenvale
