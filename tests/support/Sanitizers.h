#pragma once

// QUARVEL_SANITIZED is 1 in the builds with AddressSanitizer or
// ThreadSanitizer (g++ and clang++ tell it in different ways): their
// allocators reserve more address space than a limit leaves and report
// nothing to mallinfo2, so tests that measure memory skip there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARVEL_SANITIZED 1
#endif
#endif
#if !defined(QUARVEL_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define QUARVEL_SANITIZED 1
#endif
#ifndef QUARVEL_SANITIZED
#define QUARVEL_SANITIZED 0
#endif
