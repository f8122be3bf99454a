#pragma once

// Registration blocks of the types that no format module serves: the types
// whose readers belong to the platform (metafiles, vector and layer files,
// the platform-codec types, video), and the types whose module
// is still to come. The registry starts from these; a module that registers
// a type replaces its block here, and the block should then be removed.

#include <vector>

#include "imaging/io/format_module.h"

namespace ardenvale::platform_formats {

std::vector<TFormatModule> Blocks();

}  // namespace ardenvale::platform_formats
