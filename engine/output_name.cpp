/*
 * Builds output paths as plain strings; the disk is touched only by the existence test in the last
 * overload, and a returned name is not reserved, so callers naming several files at once need a
 * taken test that knows the names already given out.
 */
#include "engine/output_name.h"

#include <cstdio>
#include <filesystem>

namespace ardenvale::engine {

std::string WithTrailingSeparator(const std::string& folder) {
  // An empty folder stays empty, as adding "/" would move a relative name to the root.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string BaseNameOf(const std::string& fileName) {
  const size_t sep = fileName.find_last_of('/');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = fileName.find_last_of('.');
  // A dot before start belongs to a folder: "a.b/c" has dot 1 and start 4, giving "c".
  if (dot == std::string::npos || dot < start) return fileName.substr(start);
  return fileName.substr(start, dot - start);
}

std::string MakeOutputName(const std::string& folder, const std::string& baseName,
                           const std::string& extension, bool rename,
                           const std::function<bool(const std::string&)>& taken) {
  const std::string dir = WithTrailingSeparator(folder);
  if (!rename) return dir + baseName + extension;
  for (long n = 1;; ++n) {
    char number[32];
    std::snprintf(number, sizeof number, "%03ld", n);
    std::string candidate = dir + baseName + "-" + number + extension;
    if (!taken(candidate)) return candidate;
  }
}

std::string MakeOutputName(const std::string& folder, const std::string& baseName,
                           const std::string& extension, bool rename) {
  return MakeOutputName(folder, baseName, extension, rename, [](const std::string& p) {
    std::error_code ec;
    // With ec, a failed check returns false instead of throwing, so the name counts as free.
    return std::filesystem::exists(p, ec);
  });
}

}  // namespace ardenvale::engine
