// Linked into the programs that drive the tools in the sanitizer build (the
// end-to-end suite, the kernel-file server, preview, compare, day). Their own
// code is not instrumented; what is left of the runtime is its allocator,
// whose quarantine and per-allocation stacks made every allocation touch new
// pages and each fork copy more. The tools keep their own options
// (sanitizer_defaults.cpp).
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0:malloc_context_size=0:detect_leaks=0";
}
