// LeakSanitizer's defaults for programs that load GStreamer. GLib keeps its first quark table for
// the life of the process, allocated in its library constructor (leaks made by library
// constructors), and GStreamer's PulseAudio plugin keeps a connection of every device probe;
// slow unwinding is needed to see through GLib's frames (built without frame pointers). Leaks of
// our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\nleak:libgstpulseaudio.so\n";
}
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
