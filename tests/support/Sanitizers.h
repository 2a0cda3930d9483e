// Which sanitizer the tests are built with: the sanitizer builds run the chain many times slower,
// and AddressSanitizer keeps freed memory in quarantine, which the resident size then shows.
#ifndef IMGPROC_TESTS_SANITIZERS_H
#define IMGPROC_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define IMGPROC_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGPROC_TESTS_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define IMGPROC_TESTS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define IMGPROC_TESTS_TSAN 1
#endif
#endif

#if defined(IMGPROC_TESTS_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(IMGPROC_TESTS_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

#endif
