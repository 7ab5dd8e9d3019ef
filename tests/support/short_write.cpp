// Loaded into the program under test (LD_PRELOAD) to shorten one of its writes
// to the kernel console file, as a device may: with TARVEX_SHORT_WRITE="N:K",
// the N-th write() (from 1) on a descriptor open on ".../endpoint/kcmd" writes
// only its first K bytes and returns K. Every other write() goes through as
// made. Plain C library calls only: it runs inside the program.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using write_fn = ssize_t (*)(int, const void *, size_t);
write_fn real_write;
int channel_writes;

bool on_channel(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    static const char tail[] = "/endpoint/kcmd";
    size_t t = sizeof tail - 1;
    return (size_t)n >= t && strcmp(path + n - t, tail) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    if (real_write == nullptr)
        real_write = (write_fn)dlsym(RTLD_NEXT, "write");
    const char *which = getenv("TARVEX_SHORT_WRITE");
    int n = 0, keep = 0;
    if (which && sscanf(which, "%d:%d", &n, &keep) == 2 && on_channel(fd) && ++channel_writes == n &&
        (size_t)keep < count)
        count = (size_t)keep;
    return real_write(fd, buf, count);
}
