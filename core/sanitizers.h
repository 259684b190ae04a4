#pragma once
// VORN_ADDRESS_SANITIZER is defined when AddressSanitizer instruments the
// build, as gcc and clang each say it: code that maps its own memory or
// limits a process's address space does otherwise under it.

#if defined(__SANITIZE_ADDRESS__)
#define VORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif
