#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "imaging/io/temp_files.h"

namespace {

// The first Ctrl-C lets the run finish the files in hand; a second one, or a
// termination request, ends at once. Either way no temporary output is left.
extern "C" void OnSignal(int signal) {
  if (signal == SIGINT && !ardenvale::cli::InterruptRequested()) {
    ardenvale::cli::RequestInterrupt();
    return;
  }
  ardenvale::RemoveTempFilesInFlight();
  ::_exit(signal == SIGTERM ? 143 : 130);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return ardenvale::cli::RunCli(args, std::cout, std::cerr);
}
