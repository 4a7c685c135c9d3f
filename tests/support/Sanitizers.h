#pragma once

// QUARVEL_SANITIZED is 1 in the builds with AddressSanitizer or
// ThreadSanitizer, whichever compiler made them (g++ and clang++ tell it in
// different ways), else 0. Their allocators reserve more address space than
// a limit leaves and report nothing to mallinfo2, and their own handlers
// report a fault and exit: tests that depend on these ask here.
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
