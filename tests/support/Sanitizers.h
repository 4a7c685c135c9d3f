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

// QUARVEL_TYPE_CHECKED is 1 in the builds with AddressSanitizer, which have
// UndefinedBehaviorSanitizer's checks of a polymorphic object's type as
// well. Such a check may need descriptors of its own (a pipe to probe the
// memory it reads): in a process without a free descriptor it reports a
// fault that is not there and ends the process. Tests that take every
// descriptor away ask here.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_TYPE_CHECKED 1
#endif
#endif
#if !defined(QUARVEL_TYPE_CHECKED) && defined(__SANITIZE_ADDRESS__)
#define QUARVEL_TYPE_CHECKED 1
#endif
#ifndef QUARVEL_TYPE_CHECKED
#define QUARVEL_TYPE_CHECKED 0
#endif

// QUARVEL_THREAD_CHECKED is 1 in the builds with ThreadSanitizer, whose
// shadow memory is resident beside the program's own and takes several
// times what the program touches. Tests that bound a process's resident
// memory ask here.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARVEL_THREAD_CHECKED 1
#endif
#endif
#if !defined(QUARVEL_THREAD_CHECKED) && defined(__SANITIZE_THREAD__)
#define QUARVEL_THREAD_CHECKED 1
#endif
#ifndef QUARVEL_THREAD_CHECKED
#define QUARVEL_THREAD_CHECKED 0
#endif
