// Linked into the tools of the sanitizer build, which run only in the device
// sandbox. The runtimes read their options from /proc/self/environ, which the
// sandbox does not have, so the options are built in: the first report halts
// the tool, and leak checking, which cannot work under ptrace, is off.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:halt_on_error=1"; }

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
