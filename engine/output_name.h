#pragma once

#include <functional>
#include <string>

namespace ardenvale::engine {

// Folder with a trailing separator.
std::string WithTrailingSeparator(const std::string& folder);
// File name without its extension: everything up to the final "." after the
// last path separator; with no dot there, the whole name.
std::string BaseNameOf(const std::string& fileName);

// Output path for a converted file. Without Rename: folder + base + ext,
// whether or not it exists. With Rename: folder + base + "-" + number + ext,
// the first number from 1 (at least three digits) for which Taken is false.
std::string MakeOutputName(const std::string& folder, const std::string& baseName,
                           const std::string& extension, bool rename,
                           const std::function<bool(const std::string&)>& taken);
// Same, with Taken = "a file exists at that path".
std::string MakeOutputName(const std::string& folder, const std::string& baseName,
                           const std::string& extension, bool rename);

}  // namespace ardenvale::engine
