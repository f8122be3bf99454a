/*
 * Keeps the known image formats in two linked stores: modules by type number, and an ordered list
 * of rows that lookups and dialogs see. Registering a module creates, refreshes or removes its
 * row, while formats added at run time have a row but no module. Public functions take one
 * non-recursive mutex, so code already holding it must use the Registry members or InfoLocked
 * instead of calling them. ReaderOf and WriterOf consult both stores. Returned pointers outlive
 * the lock and stay valid until that row or module is removed.
 */
#include "imaging/io/registry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "imaging/io/format_module.h"
#include "imaging/io/platform_formats.h"

namespace ardenvale {

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 can have.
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
    // Empty items are dropped, so "A;;B" gives two entries and a trailing semicolon adds none.
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Registration order of the built-in types: an extension lookup takes the
// first entry, and the open dialog lists them in this order. Types that are
// registered but not listed here follow in the order they were registered.
constexpr int32_t kRegistrationOrder[] = {
    ftTIFF, ftGIF, ftJPEG, ftPCX,  ftBMP, ftBMPRAW, ftICO,  ftCUR,  ftPNG,  ftDICOM,    ftWMF,
    ftEMF,  ftTGA, ftPXM,  ftWBMP, ftJP2, ftJ2K,    ftPS,   ftPDF,  ftDCX,  ftRAW,      ftPSD,
    ftVEC,  ftALL, ftLYR,  ftHDP,  ftSVG, ftDDS,    ftHEIF, ftWEBP, ftAVIF, ftOtherWIC,
};

// The order in which a save name's extension is matched against the types'
// save patterns. It differs from the registration order, and the patterns
// differ from the read-side extensions (Targa saves to "WIN" but not "PIX").
constexpr int32_t kSaveOrder[] = {
    ftJPEG, ftJP2,   ftJ2K,  ftPCX, ftDCX, ftGIF, ftTIFF, ftPNG, ftBMP,  ftTGA,
    ftPXM,  ftICO,   ftWBMP, ftPS,  ftPDF, ftPSD, ftHDP,  ftDDS, ftHEIF, ftWEBP,
    ftAVIF, ftDICOM, ftALL,  ftLYR, ftCUR, ftEMF, ftWMF,  ftVEC, ftSVG,  ftRAW,
};

int RankIn(const int32_t* order, size_t count, int32_t type) {
  for (size_t i = 0; i < count; ++i)
    if (order[i] == type) return static_cast<int>(i);
  // An unlisted type ranks after every listed one; for the registration order that is 32, one past
  // the last index.
  return static_cast<int>(count);
}

int RegistrationRank(int32_t type) {
  return RankIn(kRegistrationOrder, std::size(kRegistrationOrder), type);
}

// These do nothing. A row only needs a non-empty function to show that the type can be read or
// written; the real procedures are in the module.
void ReadPlaceholder(TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&, bool) {}
void WritePlaceholder(TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&) {}

// The registry row of a block.
void FillEntry(TPxFileFormatInfo& info, const TFormatModule& m) {
  info.FileType = m.FileType;
  info.FullName = m.FullName;
  info.Extensions = m.Extensions;
  info.DialogPage = m.DialogPage;
  info.InternalFormat = true;
  info.ReadFunction = m.Readable ? TPxReadFunction(ReadPlaceholder) : TPxReadFunction();
  info.WriteFunction = m.Writable ? TPxWriteFunction(WritePlaceholder) : TPxWriteFunction();
  info.TryFunction = nullptr;
}

// Owns both stores but does no locking itself: the public functions lock before they call in, and
// the constructor runs before anyone else can reach the object.
class Registry {
 public:
  Registry() {
    for (TFormatModule& m : platform_formats::Blocks()) Register(std::move(m));
  }

  std::mutex lock;
  std::string otherPlatformFormats;

  // Callers hold the lock.
  const std::vector<std::unique_ptr<TPxFileFormatInfo>>& Entries() {
    // Refreshing here means that each lookup sees the capabilities of the moment, not those at
    // registration.
    SyncLiveCapabilities();
    return entries_;
  }
  // Skips the refresh, which is enough for callers that look only at type and InternalFormat.
  std::vector<std::unique_ptr<TPxFileFormatInfo>>& MutableEntries() { return entries_; }

  void Register(TFormatModule module) {
    // Read before the module is moved from.
    const int32_t type = module.FileType;
    auto& slot = modules_[type];
    // A block stays where it is, so pointers handed out remain valid for
    // everything but the replaced fields.
    if (slot)
      *slot = std::move(module);
    else
      slot = std::make_unique<TFormatModule>(std::move(module));
    UpdateEntry(*slot);
  }

  void Unregister(int32_t type) {
    modules_.erase(type);
    // Only the built-in row goes; a run-time format has InternalFormat false and is kept.
    std::erase_if(entries_,
                  [type](const auto& e) { return e->FileType == type && e->InternalFormat; });
    // If the platform list has a block for this type, it comes back, so removing a module that
    // replaced a block restores the block instead of leaving the type unknown.
    for (TFormatModule& m : platform_formats::Blocks())
      if (m.FileType == type) Register(std::move(m));
  }

  const TFormatModule* Module(int32_t type) const {
    const auto it = modules_.find(type);
    return it == modules_.end() ? nullptr : it->second.get();
  }

  const std::map<int32_t, std::unique_ptr<TFormatModule>>& Modules() const { return modules_; }

 private:
  // Brings the row in line with its module. An existing row is refilled in place, which keeps its
  // address and position; a module with InRegistry false loses its row or never gets one.
  void UpdateEntry(const TFormatModule& m) {
    for (auto& e : entries_) {
      if (e->FileType != m.FileType || !e->InternalFormat) continue;
      if (!m.InRegistry) {
        std::erase_if(entries_, [&](const auto& x) { return x.get() == e.get(); });
        // The loop must end here, since the erase has invalidated its iterators.
        return;
      }
      FillEntry(*e, m);
      return;
    }
    if (!m.InRegistry) return;
    auto info = std::make_unique<TPxFileFormatInfo>();
    FillEntry(*info, m);
    // Built-in entries keep their rank and come before formats added at run
    // time.
    const int rank = RegistrationRank(m.FileType);
    // Finds the first row that must come after the new one. With WMF (rank 10), EMF (11) and RAW
    // (20) present, TGA (12) goes between EMF and RAW, and PNG (8) before WMF. The comparison is
    // strict, so unlisted types, which share one rank, keep the order in which they were
    // registered.
    auto at = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
      return !e->InternalFormat || RegistrationRank(e->FileType) > rank;
    });
    entries_.insert(at, std::move(info));
  }

  void SyncLiveCapabilities() {
    for (auto& e : entries_) {
      if (!e->InternalFormat) continue;
      const TFormatModule* m = Module(e->FileType);
      if (!m || !m->LiveCapabilities) continue;
      bool readable = m->Readable, writable = m->Writable;
      // The callback starts from the registered flags and may change either. It runs with the lock
      // held, so it must not call the public registry functions, which would lock the same mutex
      // again.
      m->LiveCapabilities(readable, writable);
      // The function is replaced only when the capability has changed.
      if (readable != static_cast<bool>(e->ReadFunction))
        e->ReadFunction = readable ? TPxReadFunction(ReadPlaceholder) : TPxReadFunction();
      if (writable != static_cast<bool>(e->WriteFunction))
        e->WriteFunction = writable ? TPxWriteFunction(WritePlaceholder) : TPxWriteFunction();
    }
  }

  std::map<int32_t, std::unique_ptr<TFormatModule>> modules_;
  std::vector<std::unique_ptr<TPxFileFormatInfo>> entries_;
};

Registry& TheRegistry() {
  // Built at the first call, so modules that register during static initialisation find it ready
  // whatever the order of initialisation.
  static Registry registry;
  return registry;
}

// For callers that already hold the lock. The unknown type is turned away first, so a row carrying
// that number is never returned.
const TPxFileFormatInfo* InfoLocked(Registry& r, int32_t fileType) {
  if (fileType == ftUnknown) return nullptr;
  for (const auto& e : r.Entries())
    if (e->FileType == fileType) return e.get();
  return nullptr;
}

std::string FileExtension(const std::string& fileName) {
  // The result keeps its dot: "a.tar.gz" gives ".gz", and a name without an extension gives an
  // empty string.
  return std::filesystem::path(fileName).extension().string();
}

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
  // An index out of range gives an empty string, not an error.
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
  // Count and index are separate calls with separate locks, so a caller walking the list must
  // expect null if a format is removed in between.
  if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
  return entries[static_cast<size_t>(index)].get();
}

std::string ExtensionFilter(int32_t fileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(fileType);
  if (!info) return {};
  // For the extensions "LYR;ILYR" this gives "*.lyr;*.ilyr"; an unknown type gives an empty
  // string.
  return Lower(AsPatterns(info->Extensions));
}

// Accepts the extension with or without its dot and in either case. The platform-codec patterns
// are tried first and take precedence over the rows; after that the first row listing the
// extension wins, so row order settles duplicates.
const TPxFileFormatInfo* FindByExtension(const std::string& ext) {
  std::string e = Lower(ext);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  if (!e.empty() && !r.otherPlatformFormats.empty()) {
    // The added semicolon closes the last pattern, so the search for dot, extension and semicolon
    // matches whole extensions only: "AB" is not found in "*.ABC;".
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
  // The video types are matched by fixed patterns, and only after the rows have had their chance.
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
  // The catch-all is tested before the length check, so it accepts even an empty extension.
  if (p == "*.*" || p == "*.*;") return true;
  if (e.size() < 2) return false;
  // The leading dot and closing semicolon force a whole match: ".jp" becomes ".jp;", which does
  // not occur in "*.jpg;*.jpeg;".
  return Join({p, ";"}).find(Join({e, ";"})) != std::string::npos;
}

// Chooses a type by name alone and does not ask whether it can be written; WriterOf answers that.
// The lock must not be held here, because OtherPlatformFormats and FindFormat each take it.
int32_t SaveFileTypeFromFileName(const std::string& fileName) {
  const std::string ext = FileExtension(fileName);
  const std::string other = OtherPlatformFormats();
  if (!other.empty() && ExtensionMatches(ext, other)) return ftOtherWIC;
  // The first match wins, so an extension claimed by two types goes to the earlier one in
  // kSaveOrder.
  for (int32_t type : kSaveOrder) {
    const TFormatModule* m = FindFormat(type);
    if (m && !m->SavePatterns.empty() && ExtensionMatches(ext, m->SavePatterns)) return type;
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
  // An empty string turns off the platform-codec step in both the extension lookup and the
  // save-name lookup.
  r.otherPlatformFormats = patterns;
}

bool AddFileFormat(TPxFileFormatInfo info) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  auto& entries = r.MutableEntries();
  for (auto& e : entries) {
    if (e->FileType != info.FileType) continue;
    // A built-in row cannot be overridden. A built-in type without a row, such as one registered
    // with InRegistry false, does not block the addition.
    if (e->InternalFormat) return false;
    // Forced whatever the caller passed, because removal and row ordering use this flag to tell
    // added formats from built-in ones.
    info.InternalFormat = false;
    *e = std::move(info);
    return true;
  }
  info.InternalFormat = false;
  // Appended at the end, so built-in rows win when both list the same extension.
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

namespace ardenvale {

void RegisterFormat(TFormatModule module) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.Register(std::move(module));
}

const TFormatModule* FindFormat(int32_t fileType) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return r.Module(fileType);
}

void UnregisterFormat(int32_t fileType) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.Unregister(fileType);
}

std::vector<const TFormatModule*> RegisteredFormats() {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  std::vector<const TFormatModule*> all;
  // The map is keyed by type, so the result is in ascending type number, not registration order,
  // and includes modules without a row.
  for (const auto& [type, m] : r.Modules()) all.push_back(m.get());
  return all;
}

// Null unless the type has a built-in row that is readable at this moment and its module has a
// Read procedure. A block that only claims to be readable therefore gives null. The two lookups
// lock one after the other, never nested.
const TFormatModule* ReaderOf(int32_t fileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(fileType);
  if (!info || !info->InternalFormat || !info->ReadFunction) return nullptr;
  const TFormatModule* m = FindFormat(fileType);
  return m && m->Read ? m : nullptr;
}

// The same tests on the writing side.
const TFormatModule* WriterOf(int32_t fileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(fileType);
  if (!info || !info->InternalFormat || !info->WriteFunction) return nullptr;
  const TFormatModule* m = FindFormat(fileType);
  return m && m->Write ? m : nullptr;
}

}  // namespace ardenvale
