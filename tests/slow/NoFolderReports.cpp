// Preloaded (LD_PRELOAD) into the server by the folder process tests: the
// system gives no descriptor for reports of folder changes, as when the
// user's processes hold as many as the system allows.

#include <cerrno>

extern "C" int inotify_init1(int) {
    errno = EMFILE;
    return -1;
}
