// velmora-server: the broadcaster with its settings dialog and video window. It reads no
// command line; everything is chosen in the settings dialog.
#include <QApplication>

#include "server/app/server_program.h"

int main(int, char** argv) {
  // Qt is given the program's name only, so that no argument changes what the program does.
  int argc = 1;
  char name[] = "velmora-server";
  char* arguments[] = {argv[0] != nullptr ? argv[0] : name, nullptr};
  QApplication application(argc, arguments);
  return velmora::server::RunServerProgram();
}
