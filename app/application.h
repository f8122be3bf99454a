#pragma once

namespace ardenvale::app {

// The program: one instance, the main window, the event loop.
int RunApplication(int argc, char** argv);

}  // namespace ardenvale::app
