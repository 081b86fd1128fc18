// The server program from start to end: socket layer, object model, media layer, the grabber
// pair, the capture graph builder and filter graph, the settings dialog, then the main window
// and its event loop, and the teardown in the reverse order of what depends on what. Every
// failure before the window runs ends the program quietly, after releasing what was made.
//
// Threads: the UI thread, with the QApplication made by the caller.
#ifndef VELMORA_SERVER_APP_SERVER_PROGRAM_H_
#define VELMORA_SERVER_APP_SERVER_PROGRAM_H_

namespace velmora::server {

// Runs the program; returns its exit code, which is 0 however it ended.
int RunServerProgram();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_SERVER_PROGRAM_H_
