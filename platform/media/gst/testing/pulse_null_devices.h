// PulseNullDevices: a private PulseAudio daemon for tests, holding a null sink and a null
// source, so that GStreamer's device monitor finds a real Audio/Source device on a machine
// without sound hardware.
//
// The daemon lives in a temporary folder of its own (HOME, XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH,
// XDG_CONFIG_HOME and PULSE_STATE_PATH all point there), listens on a socket in that folder with
// anonymous authentication, and never exits by itself (--exit-idle-time=-1). While it runs, this
// process's PULSE_SERVER names its socket, so every PulseAudio client of the process (GStreamer's
// pulsesrc and device provider) talks to it and to no other daemon. The destructor kills it
// (SIGTERM, then SIGKILL if it lingers), restores PULSE_SERVER and removes the folder.
//
// As root: the daemon refuses nothing without --system, it only warns that it is not meant to
// run as root; --system would make it a shared system daemon with fixed paths under /var/run,
// which is what a private test daemon must avoid. The warnings go to the log in the folder.
//
// Thread safety: one test thread starts and ends it; the environment is changed, so start it
// before other threads read PULSE_SERVER (GStreamer reads it when a client connects).
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_PULSE_NULL_DEVICES_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_PULSE_NULL_DEVICES_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora::testing {

class PulseNullDevices {
 public:
  // The pulseaudio program's path, or empty when it is not installed.
  static std::string FindDaemon();

  PulseNullDevices() = default;
  PulseNullDevices(const PulseNullDevices&) = delete;
  PulseNullDevices& operator=(const PulseNullDevices&) = delete;
  ~PulseNullDevices();

  // Starts the daemon and waits (up to 30 s) until it accepts connections. False when it could
  // not be started or died; error() then says why (with the end of its log).
  bool Start();

  const std::string& error() const { return error_; }
  // "unix:<folder>/native"
  const std::string& server() const { return server_; }

 private:
  void Kill();

  std::string folder_;
  std::string server_;
  std::string error_;
  pid_t pid_ = -1;
  std::optional<std::string> savedServer_;  // PULSE_SERVER before Start
  bool environmentChanged_ = false;
};

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_PULSE_NULL_DEVICES_H_
