#include "engine/options.h"

#include <algorithm>
#include <filesystem>

#include "engine/ini_file.h"
#include "imaging/io/format_module.h"
#include "imaging/io/registry.h"

namespace ardenvale::engine {

const std::array<const char*, kOutputFormatCount> kOutputFormatList = {
    "原始格式",      "BMP (*.bmp)", "JPEG (*.jpg)", "PNG (*.png)", "GIF (*.gif)", "TIFF (*.tif)",
    "PCX (*.pcx)",   "TGA (*.tga)", "PSD (*.psd)",  "JP2 (*.jp2)", "J2K (*.j2k)", "DCX (*.dcx)",
    "WBMP (*.wbmp)", "PDF (*.pdf)", "PS (*.ps)",    "ICON (*.ico)"};

const std::array<const char*, kColourDepthCount> kColourDepthBuiltin = {
    "黑白", "灰度渐变", "16色", "32色", "64色", "128色", "256色", "24位真彩"};
const std::array<const char*, kColourDepthCount> kColourDepthEnglish = {
    "Black & White", "Gray scale", "16 Color",  "32 Color",
    "64 Color",      "128 Color",  "256 Color", "True color"};

const std::array<const char*, 12> kPaperList = {"A0",        "A1",       "A2",        "A3",
                                                "A4",        "A5",       "A6",        "B5",
                                                "US Letter", "US Legal", "US Ledger", "US Tabloid"};
const std::array<const char*, 5> kRotationList = {"逆时针90度", "顺时针90度", "180度", "垂直翻转",
                                                  "水平翻转"};

namespace {

std::vector<std::string> NumberList(int from, int to, int step) {
  std::vector<std::string> v;
  for (int i = from; i <= to; i += step) v.push_back(std::to_string(i));
  return v;
}

std::vector<std::string> Jp2List() {
  std::vector<std::string> v = NumberList(1, 9, 1);
  for (int i = 10; i <= 100; i += 10) v.push_back(std::to_string(i));
  return v;
}

const int* SecondField(const TConvertOptions& o) {
  switch (o.Type) {
    case ofJPEG:
      return &o.JPEG_Com;
    case ofPNG:
      return &o.PNG_Com;
    case ofTIFF:
      return &o.Tiff_Com;
    case ofJP2:
    case ofJ2K:
      return &o.JP2000_Com;
    case ofPDF:
      return &o.PDF_Com;
    case ofPS:
      return &o.PS_Com;
    case ofICON:
      return &o.ICO_Com;
    default:
      return nullptr;
  }
}

}  // namespace

const std::vector<std::string>& SecondList(int typeIndex) {
  static const std::vector<std::string> none;
  static const std::vector<std::string> jpeg = NumberList(10, 100, 5);
  static const std::vector<std::string> png = NumberList(0, 9, 1);
  static const std::vector<std::string> tiff = {
      "TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)", "TIFF_G3FAX2D(B/W)",
      "TIFF_G4FAX(B/W)",   "TIFF_LZW",          "TIFF_JPEG",         "TIFF_PACKBITS",
      "TIFF_ZIP",          "TIFF_DEFLATE"};
  static const std::vector<std::string> jp2 = Jp2List();
  static const std::vector<std::string> pdf = {"PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)",
                                               "PDF_G4FAX(B/W)",   "PDF_LZW", "PDF_JPEG"};
  static const std::vector<std::string> ps = {"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)",
                                              "PS_JPEG"};
  static const std::vector<std::string> ico = {"512 x 512", "256 x 256", "128 x 128",
                                               "72 x 72",   "64 x 64",   "48 x 48",
                                               "32 x 32",   "24 x 24",   "16 x 16"};
  switch (typeIndex) {
    case ofJPEG:
      return jpeg;
    case ofPNG:
      return png;
    case ofTIFF:
      return tiff;
    case ofJP2:
    case ofJ2K:
      return jp2;
    case ofPDF:
      return pdf;
    case ofPS:
      return ps;
    case ofICON:
      return ico;
    default:
      return none;
  }
}

const char* SecondListKey(int typeIndex) {
  switch (typeIndex) {
    case ofJPEG:
      return "JPEG_Com";
    case ofPNG:
      return "PNG_Com";
    case ofTIFF:
      return "Tiff_Com";
    case ofJP2:
    case ofJ2K:
      return "JP2000_Com";
    case ofPDF:
      return "PDF_Com";
    case ofPS:
      return "PS_Com";
    case ofICON:
      return "ICO_Com";
    default:
      return "";
  }
}

int SecondListDefault(int typeIndex) {
  switch (typeIndex) {
    case ofJPEG:
      return 16;
    case ofPNG:
      return 5;
    case ofTIFF:
      return 1;
    case ofJP2:
    case ofJ2K:
      return 6;
    case ofPDF:
      return 4;
    case ofPS:
      return 3;
    default:
      return 0;
  }
}

bool TConvertOptions::ExifVisible() const {
  return Type == ofOriginal || Type == ofJPEG;
}

int TConvertOptions::ColourPosition() const {
  if (ShortColourList()) {
    if (Color < 0 || Color >= static_cast<int>(kShortColourPositions.size())) return -1;
    return kShortColourPositions[static_cast<size_t>(Color)];
  }
  return Color >= 0 && Color < kColourDepthCount ? Color : -1;
}

int TConvertOptions::SecondIndex() const {
  const int* f = SecondField(*this);
  return f ? *f : -1;
}

void TConvertOptions::SetSecondIndex(int index) {
  if (const int* f = SecondField(*this)) *const_cast<int*>(f) = index;
}

std::string TConvertOptions::SecondText() const {
  const auto& list = SecondList(Type);
  const int i = SecondIndex();
  if (i < 0 || i >= static_cast<int>(list.size())) return {};
  return list[static_cast<size_t>(i)];
}

std::string OutputFormatExtension(int typeIndex) {
  if (typeIndex <= 0 || typeIndex >= kOutputFormatCount) return {};
  const std::string text = kOutputFormatList[static_cast<size_t>(typeIndex)];
  const size_t star = text.find('*');
  if (star == std::string::npos || text.size() < 2) return {};
  return text.substr(star + 1, text.size() - 1 - (star + 1));
}

TOutputType ResolveOutputType(int typeIndex, const std::string& sourcePath) {
  if (typeIndex > 0) {
    const std::string ext = OutputFormatExtension(typeIndex);
    return {FileTypeFromExtension(ext), ext};
  }
  const std::string ext = std::filesystem::path(sourcePath).extension().string();
  const int32_t t = FileTypeFromExtension(ext);
  const TFormatModule* m = FindFormat(t);
  if (m && m->KeepsSourceFormat) return {t, ext};
  return {ftJPEG, ".jpg"};
}

int EntryNumber(const std::string& entry, int fallback) {
  int64_t v = 0;
  return ParseInteger(entry, v) ? static_cast<int>(v) : fallback;
}

int IconSizeOfEntry(const std::string& entry) {
  std::string first = entry.substr(0, std::min<size_t>(3, entry.size()));
  std::erase(first, ' ');
  return EntryNumber(first, 48);
}

namespace {

int ReadClamped(const TIniFile& ini, const std::string& s, const char* key, int def, int lo,
                int hi) {
  const int64_t v = ini.ReadInteger(s, key, def);
  return static_cast<int>(std::clamp<int64_t>(v, lo, hi));
}

// A stored list index outside the list leaves nothing selected.
int ReadIndex(const TIniFile& ini, const std::string& s, const char* key, int def, int count) {
  const int64_t v = ini.ReadInteger(s, key, def);
  return v >= 0 && v < count ? static_cast<int>(v) : -1;
}

}  // namespace

void ReadOptions(const TIniFile& ini, const std::string& s, TConvertOptions& o,
                 bool includeShuiYin) {
  o.JPEG_Com = ReadIndex(ini, s, "JPEG_Com", 16, 19);
  o.PNG_Com = ReadIndex(ini, s, "PNG_Com", 5, 10);
  o.Tiff_Com = ReadIndex(ini, s, "Tiff_Com", 1, 10);
  o.JP2000_Com = ReadIndex(ini, s, "JP2000_Com", 6, 19);
  o.PDF_Com = ReadIndex(ini, s, "PDF_Com", 4, 6);
  o.PS_Com = ReadIndex(ini, s, "PS_Com", 3, 4);
  o.ICO_Com = ReadIndex(ini, s, "ICO_Com", 0, 9);
  o.DPI = ini.ReadBool(s, "DPI", false);
  {
    // An empty field reads as 10.
    const std::string raw = Trim(ini.ReadString(s, "DPIvalue", "72"));
    o.DPIvalue = raw.empty() ? 10 : ReadClamped(ini, s, "DPIvalue", 72, 10, 500);
  }
  o.Type = ReadIndex(ini, s, "Type", 0, kOutputFormatCount);
  o.Color = ReadIndex(ini, s, "Color", 1, o.ShortColourList() ? 2 : kColourDepthCount);
  o.Exif = ini.ReadBool(s, "Exif", false);
  o.PDFMargin = ReadClamped(ini, s, "PDFMargin", 0, 0, 5);
  o.InOne = ini.ReadBool(s, "InOne", false);
  o.IcoTran = ini.ReadBool(s, "IcoTran", false);
  o.Rotate90 = ini.ReadBool(s, "Rotate90", false);
  o.RotateIdx = ReadIndex(ini, s, "RotateIdx", 0, 5);
  o.Resize = ini.ReadBool(s, "Resize", false);
  o.UseScale = ini.ReadBool(s, "UseScale", true);
  o.Scale = ReadClamped(ini, s, "Scale", 100, 5, 10000);
  o.ResizeCut = ReadIndex(ini, s, "ResizeCut", 0, 3);
  o.Width = ReadClamped(ini, s, "Width", 640, 5, 30000);
  o.Height = ReadClamped(ini, s, "Height", 480, 5, 30000);
  o.Fill = ini.ReadBool(s, "Fill", false);
  o.FillColor = static_cast<TColor>(ini.ReadInteger(s, "FillColor", 0) & 0xFFFFFFFF);
  if (includeShuiYin) o.ShuiYin = ini.ReadBool(s, "ShuiYin", false);
  o.ShuiYinLR = ReadClamped(ini, s, "ShuiYinLR", 0, 0, 500);
  o.ShuiYinTB = ReadClamped(ini, s, "ShuiYinTB", 0, 0, 500);
  o.ShuiYinTrans = ReadClamped(ini, s, "ShuiYinTrans", 255, 0, 255);
  o.ShuiYinScale = ReadClamped(ini, s, "ShuiYinScale", 100, 10, 1000);
  {
    // A value matching no position button keeps the default position.
    const int64_t pos = ini.ReadInteger(s, "ShuiYinPos", 5);
    o.ShuiYinPos = pos >= 1 && pos <= 9 ? static_cast<int>(pos) : 5;
  }
}

void WriteOptions(TIniFile& ini, const std::string& s, const TConvertOptions& o,
                  bool includeShuiYin) {
  ini.WriteInteger(s, "JPEG_Com", o.JPEG_Com);
  ini.WriteInteger(s, "PNG_Com", o.PNG_Com);
  ini.WriteInteger(s, "Tiff_Com", o.Tiff_Com);
  ini.WriteInteger(s, "JP2000_Com", o.JP2000_Com);
  ini.WriteInteger(s, "PDF_Com", o.PDF_Com);
  ini.WriteInteger(s, "PS_Com", o.PS_Com);
  ini.WriteInteger(s, "ICO_Com", o.ICO_Com);
  ini.WriteInteger(s, "Color", o.Color);
  ini.WriteBool(s, "DPI", o.DPI);
  ini.WriteInteger(s, "DPIvalue", o.DPIvalue);
  ini.WriteInteger(s, "Type", o.Type);
  ini.WriteBool(s, "Exif", o.Exif);
  ini.WriteInteger(s, "PDFMargin", o.PDFMargin);
  ini.WriteBool(s, "InOne", o.InOne);
  ini.WriteBool(s, "IcoTran", o.IcoTran);
  ini.WriteBool(s, "Rotate90", o.Rotate90);
  ini.WriteInteger(s, "RotateIdx", o.RotateIdx);
  ini.WriteBool(s, "Resize", o.Resize);
  ini.WriteBool(s, "UseScale", o.UseScale);
  ini.WriteInteger(s, "Scale", o.Scale);
  ini.WriteInteger(s, "ResizeCut", o.ResizeCut);
  ini.WriteInteger(s, "Width", o.Width);
  ini.WriteInteger(s, "Height", o.Height);
  ini.WriteBool(s, "Fill", o.Fill);
  ini.WriteInteger(s, "FillColor", static_cast<int64_t>(o.FillColor));
  if (includeShuiYin) ini.WriteBool(s, "ShuiYin", o.ShuiYin);
  ini.WriteInteger(s, "ShuiYinLR", o.ShuiYinLR);
  ini.WriteInteger(s, "ShuiYinTB", o.ShuiYinTB);
  ini.WriteInteger(s, "ShuiYinTrans", o.ShuiYinTrans);
  ini.WriteInteger(s, "ShuiYinScale", o.ShuiYinScale);
  ini.WriteInteger(s, "ShuiYinPos", o.ShuiYinPos);
}

}  // namespace ardenvale::engine
