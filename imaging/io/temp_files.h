#pragma once

// The temporary files that outputs are written to before they replace their
// targets. A program that is stopped by a signal removes them with
// RemoveTempFilesInFlight() before it exits, so nothing is left behind.

#include <string>

namespace ardenvale {

// Remembers Path until Forget is called with the same path. False when the
// table is full (the file is then not removed on a signal).
bool RememberTempFile(const std::string& path);
void ForgetTempFile(const std::string& path);
// Removes every remembered file. Only async-signal-safe calls: may be called
// from a signal handler.
void RemoveTempFilesInFlight();
// How many files are remembered now (tests).
int TempFilesInFlight();

}  // namespace ardenvale
