#include "imaging/io/registry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Concatenation by appending: GCC 12 misreports operator+ on short literals
// as overlapping copies.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
    "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";
constexpr const char* kLayerExtensions = "LYR;ILYR;ALYR";

struct BuiltinRow {
  int32_t type;
  const char* name;
  const char* extensions;
  uint16_t dialogPage;
  bool read;
  bool write;
};

// Registration order matters: an extension lookup takes the first entry.
// The platform-codec formats (HD Photo, DDS, HEIF, WebP, other platform
// images) are registered only where such a service exists, which is not here.
const BuiltinRow kBuiltinFormats[] = {
    {ftTIFF, "TIFF Image", "TIFF;TIF;FAX;G3N;G3F;XIF", 8, true, true},
    {ftGIF, "GIF Image", "GIF", 16, true, true},
    {ftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", 4, true, true},
    {ftPCX, "PaintBrush", "PCX", 64, true, true},
    {ftBMP, "Windows Bitmap", "BMP;DIB;RLE", 32, true, true},
    {ftBMPRAW, "Raw Bitmap", "", 0, true, true},
    {ftICO, "Windows Icon", "ICO", 0, true, true},
    {ftCUR, "Windows Cursor", "CUR", 0, true, false},
    {ftPNG, "Portable Network Graphics", "PNG", 128, true, true},
    {ftDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", 0, true, true},
    {ftWMF, "Windows Metafile", "WMF", 0, true, false},
    {ftEMF, "Enhanced Metafile", "EMF", 0, true, false},
    {ftTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST;PIX", 256, true, true},
    {ftPXM, "Portable Pixmap", "PXM;PPM;PGM;PBM", 0, true, true},
    {ftWBMP, "Wireless Bitmap", "WBMP", 0, true, true},
    {ftJP2, "JPEG2000", "JP2", 512, true, true},
    {ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512, true, true},
    {ftPS, "PostScript", "PS;EPS", 0, false, true},
    {ftPDF, "Adobe PDF", "PDF", 0, false, true},
    {ftDCX, "Multipage PCX", "DCX", 0, true, true},
    {ftRAW, "Camera Raw Image", kCameraRawExtensions, 0, true, false},
    {ftPSD, "Photoshop PSD", "PSD;PSB", 0, true, true},
    {ftVEC, "Vector Objects File", "VEC", 0, true, true},
    {ftALL, "Vector Advanced File", "ALL", 0, true, true},
    {ftLYR, "Layers File", kLayerExtensions, 0, true, true},
    {ftSVG, "Scalable Vector Graphics", "SVG", 0, false, true},
};

void ReadPlaceholder(TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&, bool) {}
void WritePlaceholder(TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&) {}

class Registry {
 public:
  Registry() {
    for (const BuiltinRow& row : kBuiltinFormats) {
      auto info = std::make_unique<TPxFileFormatInfo>();
      info->FileType = row.type;
      info->FullName = row.name;
      info->Extensions = row.extensions;
      info->DialogPage = row.dialogPage;
      info->InternalFormat = true;
      if (row.read) info->ReadFunction = ReadPlaceholder;
      if (row.write) info->WriteFunction = WritePlaceholder;
      entries_.push_back(std::move(info));
    }
  }

  std::mutex lock;
  std::string otherPlatformFormats;

  // Callers hold the lock.
  const std::vector<std::unique_ptr<TPxFileFormatInfo>>& Entries() {
    SyncGifCapabilities();
    return entries_;
  }
  std::vector<std::unique_ptr<TPxFileFormatInfo>>& MutableEntries() { return entries_; }

 private:
  // GIF can be read or written only while the process-wide LZW coders are
  // there; the coder module may install them after the table was built.
  void SyncGifCapabilities() {
    for (auto& e : entries_) {
      if (e->FileType != ftGIF || !e->InternalFormat) continue;
      const auto& g = PxGlobalSettings();
      if (g.GifLzwDecode && !e->ReadFunction) e->ReadFunction = ReadPlaceholder;
      if (!g.GifLzwDecode) e->ReadFunction = nullptr;
      if (g.GifLzwEncode && !e->WriteFunction) e->WriteFunction = WritePlaceholder;
      if (!g.GifLzwEncode) e->WriteFunction = nullptr;
    }
  }

  std::vector<std::unique_ptr<TPxFileFormatInfo>> entries_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

const TPxFileFormatInfo* InfoLocked(Registry& r, int32_t fileType) {
  if (fileType == ftUnknown) return nullptr;
  for (const auto& e : r.Entries())
    if (e->FileType == fileType) return e.get();
  return nullptr;
}

std::string FileExtension(const std::string& fileName) {
  return std::filesystem::path(fileName).extension().string();
}

struct SaveRule {
  const char* patterns;
  int32_t type;
};

// The save side has its own list: it has "WIN" and lacks "PIX" for Targa,
// lacks "XIF" for TIFF and has "PDFA" and "EPDF" for PDF.
const SaveRule kSaveRules[] = {
    {"*.JPG;*.JPEG;*.JPE;*.JIF;*.JFIF", ftJPEG},
    {"*.JP2", ftJP2},
    {"*.J2K;*.JPC;*.J2C", ftJ2K},
    {"*.PCX", ftPCX},
    {"*.DCX", ftDCX},
    {"*.GIF", ftGIF},
    {"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", ftTIFF},
    {"*.PNG", ftPNG},
    {"*.BMP;*.DIB;*.RLE", ftBMP},
    {"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", ftTGA},
    {"*.PXM;*.PBM;*.PGM;*.PPM", ftPXM},
    {"*.ICO", ftICO},
    {"*.WBMP", ftWBMP},
    {"*.PS;*.EPS", ftPS},
    {"*.PDF;*.PDFA;*.EPDF", ftPDF},
    {"*.PSD;*.PSB", ftPSD},
    {"*.WDP;*.JXR;*.HDP", ftHDP},
    {"*.DDS", ftDDS},
    {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", ftHEIF},
    {"*.WEBP", ftWEBP},
    {"*.DCM;*.DIC;*.DICOM;*.V2", ftDICOM},
    {"*.ALL", ftALL},
    {nullptr, ftLYR},  // the layer extensions
    {"*.CUR", ftCUR},
    {"*.EMF", ftEMF},
    {"*.WMF", ftWMF},
    {"*.VEC", ftVEC},
    {"*.SVG", ftSVG},
    {nullptr, ftRAW},  // the camera raw extensions
};

// "A;B" -> "*.A;*.B"
std::string AsPatterns(const std::string& extensions) {
  std::string out;
  for (const std::string& e : SplitExtensions(extensions)) {
    if (!out.empty()) out += ';';
    out += Join({"*.", e});
  }
  return out;
}

}  // namespace

int TPxFileFormatInfo::ExtensionCount() const {
  return static_cast<int>(SplitExtensions(Extensions).size());
}

std::string TPxFileFormatInfo::Extension(int index) const {
  const auto items = SplitExtensions(Extensions);
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(index)];
}

const TPxFileFormatInfo* FileFormatInfo(int32_t fileType) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return InfoLocked(r, fileType);
}

int FileFormatCount() {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return static_cast<int>(r.Entries().size());
}

const TPxFileFormatInfo* FileFormatByIndex(int index) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  const auto& entries = r.Entries();
  if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
  return entries[static_cast<size_t>(index)].get();
}

std::string ExtensionFilter(int32_t fileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(fileType);
  if (!info) return {};
  return Lower(AsPatterns(info->Extensions));
}

const TPxFileFormatInfo* FindByExtension(const std::string& ext) {
  std::string e = Lower(ext);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  if (!e.empty() && !r.otherPlatformFormats.empty()) {
    const std::string list = Join({Upper(r.otherPlatformFormats), ";"});
    // The platform-codec entry owns these extensions; without the service
    // there is no such entry and the lookup finds nothing.
    if (list.find(Join({".", Upper(e), ";"})) != std::string::npos)
      return InfoLocked(r, ftOtherWIC);
  }
  if (e.empty()) return nullptr;
  for (const auto& entry : r.Entries())
    for (const std::string& x : SplitExtensions(entry->Extensions))
      if (Lower(x) == e) return entry.get();
  return nullptr;
}

int32_t FileTypeFromExtension(const std::string& ext) {
  if (const TPxFileFormatInfo* info = FindByExtension(ext)) return info->FileType;
  if (ExtensionMatches(ext, "*.MPE;*.MPG;*.MPEG")) return ftMPEG;
  if (ExtensionMatches(ext, "*.WMV")) return ftWMV;
  return ftUnknown;
}

int32_t FileTypeFromFileName(const std::string& fileName) {
  return FileTypeFromExtension(FileExtension(fileName));
}

bool ExtensionMatches(const std::string& ext, const std::string& patterns) {
  std::string e = Lower(ext);
  if (e.empty() || e.front() != '.') e = Join({".", e});
  const std::string p = Lower(patterns);
  if (p == "*.*" || p == "*.*;") return true;
  if (e.size() < 2) return false;
  return Join({p, ";"}).find(Join({e, ";"})) != std::string::npos;
}

int32_t SaveFileTypeFromFileName(const std::string& fileName) {
  const std::string ext = FileExtension(fileName);
  const std::string other = OtherPlatformFormats();
  if (!other.empty() && ExtensionMatches(ext, other)) return ftOtherWIC;
  for (const SaveRule& rule : kSaveRules) {
    std::string patterns;
    if (rule.patterns)
      patterns = rule.patterns;
    else
      patterns = AsPatterns(rule.type == ftLYR ? kLayerExtensions : kCameraRawExtensions);
    if (!ExtensionMatches(ext, patterns)) continue;
    if (rule.type == ftPDF && !FileFormatInfo(ftPDF)) continue;
    return rule.type;
  }
  return ftUnknown;
}

std::string OtherPlatformFormats() {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return r.otherPlatformFormats;
}

void SetOtherPlatformFormats(const std::string& patterns) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.otherPlatformFormats = patterns;
}

bool AddFileFormat(TPxFileFormatInfo info) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  auto& entries = r.MutableEntries();
  for (auto& e : entries) {
    if (e->FileType != info.FileType) continue;
    if (e->InternalFormat) return false;
    info.InternalFormat = false;
    *e = std::move(info);
    return true;
  }
  info.InternalFormat = false;
  entries.push_back(std::make_unique<TPxFileFormatInfo>(std::move(info)));
  return true;
}

void RemoveFileFormat(int32_t fileType) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  std::erase_if(r.MutableEntries(), [fileType](const auto& e) {
    return e->FileType == fileType && !e->InternalFormat;
  });
}

}  // namespace ardenvale
