// The sanitizers' defaults for both runners, which the sanitizer runtimes
// look up in the executable. Limits a finding must stay within: one
// allocation past 1 GiB, or a process past 2.5 GiB, from inputs of a few
// kilobytes is a file exhausting memory.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "max_allocation_size_mb=1024:hard_rss_limit_mb=2560:handle_abort=1:allocator_may_return_null=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
