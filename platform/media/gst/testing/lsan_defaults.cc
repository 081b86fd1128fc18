// LeakSanitizer's defaults for test programs that load GStreamer. GLib keeps its first quark
// table for the life of the process, allocated in its library constructor; the suppression names
// only leaks made by library constructors, and slow unwinding is needed to see through GLib's
// frames (built without frame pointers). Leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
