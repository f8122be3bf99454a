#pragma once

namespace ardenvale::formats {

// Registers the codecs of every built-in format module with the driver's
// codec table. Safe to call more than once; programs call it at start-up.
void RegisterBuiltinFormats();

}  // namespace ardenvale::formats
