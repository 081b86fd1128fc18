// ServerSettings: what the settings dialog decided, kept for the whole run of the server: where
// the broadcast socket is bound, how viewers are grouped, and the media source. The dialog
// writes it when confirmed; StartGraph reads it to open the broadcast channel.
//
// Threads: the UI thread only.
#ifndef VELMORA_SERVER_CAPTURE_SERVER_SETTINGS_H_
#define VELMORA_SERVER_CAPTURE_SERVER_SETTINGS_H_

#include <string>

namespace velmora::server {

// The source mode is the id of the dialog's chosen radio button.
enum class SourceMode { kFile = 1009, kCapture = 1010 };

struct ServerSettings {
  std::string bindAddress;  // dotted IPv4, at most 18 characters; "0.0.0.0" is any
  std::string port;         // at most 8 characters, converted only when the channel is made
  int clientsPerRoute = 0;  // 1..100
  int routes = 0;           // 1..10
  SourceMode sourceMode = SourceMode::kFile;
  std::string sourcePath;  // the media file, or "<capture>"; the main window's title
  int rememberedAudioCompressor = -1;
};

// The process's settings.
ServerSettings& TheServerSettings();

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_SERVER_SETTINGS_H_
