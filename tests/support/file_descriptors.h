// The C runtime's file-descriptor calls under one name on POSIX and on Windows, for the tests that
// point standard error (descriptor 2) at a file.
#pragma once

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vxhls_test {

#ifdef _WIN32
inline int duplicate_fd(int fd) {
    return _dup(fd);
}
inline int move_fd(int from, int to) {
    return _dup2(from, to);
}
inline void close_fd(int fd) {
    (void)_close(fd);
}
inline bool empty_file(int fd) {
    return _chsize(fd, 0) == 0;
}
#else
inline int duplicate_fd(int fd) {
    return dup(fd);
}
inline int move_fd(int from, int to) {
    return dup2(from, to);
}
inline void close_fd(int fd) {
    (void)close(fd);
}
inline bool empty_file(int fd) {
    return ftruncate(fd, 0) == 0;
}
#endif

}  // namespace vxhls_test
