#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ardenvale::cli {

// Each returns the process exit status: 0 success, 1 some files failed,
// 2 usage error, 130 interrupted.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Set by the interrupt handler; the run stops after the files in hand.
// Async-signal-safe.
void RequestInterrupt();
bool InterruptRequested();

}  // namespace ardenvale::cli
