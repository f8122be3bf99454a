/*
 * Hands the command line to RunApplication, whose result becomes the exit code.
 */
#include "app/application.h"

int main(int argc, char** argv) {
  return ardenvale::app::RunApplication(argc, argv);
}
