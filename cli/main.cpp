#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"

namespace {

extern "C" void OnInterrupt(int) {
  ardenvale::cli::RequestInterrupt();
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C stops after the files in hand; a second one ends at once.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return ardenvale::cli::RunCli(args, std::cout, std::cerr);
}
