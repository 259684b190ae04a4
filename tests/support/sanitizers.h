#pragma once
// VORN_TEST_ASAN is 1 in a build under AddressSanitizer, whichever compiler
// made it: gcc says so with __SANITIZE_ADDRESS__, clang with __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_ASAN 1
#endif
#endif
#ifndef VORN_TEST_ASAN
#define VORN_TEST_ASAN 0
#endif
