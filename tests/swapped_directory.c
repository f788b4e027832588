/* A stand-in for the C library's openat, preloaded into the tool by a test
 * (LD_PRELOAD), that makes another user's swap of a directory happen at a
 * moment the test chooses: the $GLOBEWARP_SWAP_COUNT-th open of a path
 * whose last part is $GLOBEWARP_SWAP_NAME first renames the directory
 * $GLOBEWARP_SWAP_DIR to $GLOBEWARP_SWAP_AWAY and puts a symbolic link to
 * $GLOBEWARP_SWAP_TARGET at its name, and then opens as asked. Every other
 * open is the C library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*Openat)(int, const char*, int, ...);

static Openat realOpenat;
static const char *swapName, *swapDir, *swapAway, *swapTarget;
static int swapCount, opened;

__attribute__((constructor)) static void TakeSettings(void) {
    realOpenat = (Openat)dlsym(RTLD_NEXT, "openat64");
    swapName = getenv("GLOBEWARP_SWAP_NAME");
    swapDir = getenv("GLOBEWARP_SWAP_DIR");
    swapAway = getenv("GLOBEWARP_SWAP_AWAY");
    swapTarget = getenv("GLOBEWARP_SWAP_TARGET");
    const char* count = getenv("GLOBEWARP_SWAP_COUNT");
    swapCount = count != NULL ? atoi(count) : 1;
}

static void SwapAt(const char* path) {
    if (swapName == NULL || swapDir == NULL || swapAway == NULL || swapTarget == NULL) return;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash != NULL ? slash + 1 : path, swapName) != 0) return;
    if (__atomic_add_fetch(&opened, 1, __ATOMIC_SEQ_CST) != swapCount) return;
    if (rename(swapDir, swapAway) != 0 || symlink(swapTarget, swapDir) != 0) abort();
}

static int SwappingOpen(int directory, const char* path, int flags, mode_t mode) {
    SwapAt(path);
    return realOpenat(directory, path, flags, mode);
}

/* The names a program may open by: openat and open, their 64-bit forms,
 * and the checked forms _FORTIFY_SOURCE calls. */
static mode_t ModeOf(int flags, va_list rest) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

#define SWAPPING_OPENAT(name)                                                              \
    __attribute__((visibility("default"))) int name(int directory, const char* path, int flags, ...) { \
        va_list rest;                                                                      \
        va_start(rest, flags);                                                             \
        const mode_t mode = ModeOf(flags, rest);                                           \
        va_end(rest);                                                                      \
        return SwappingOpen(directory, path, flags, mode);                                 \
    }
#define SWAPPING_OPEN(name)                                                                \
    __attribute__((visibility("default"))) int name(const char* path, int flags, ...) {   \
        va_list rest;                                                                      \
        va_start(rest, flags);                                                             \
        const mode_t mode = ModeOf(flags, rest);                                           \
        va_end(rest);                                                                      \
        return SwappingOpen(AT_FDCWD, path, flags, mode);                                  \
    }

SWAPPING_OPENAT(openat)
SWAPPING_OPENAT(openat64)
SWAPPING_OPEN(open)
SWAPPING_OPEN(open64)

__attribute__((visibility("default"))) int __openat_2(int directory, const char* path, int flags) {
    return SwappingOpen(directory, path, flags, 0);
}
__attribute__((visibility("default"))) int __openat64_2(int directory, const char* path, int flags) {
    return SwappingOpen(directory, path, flags, 0);
}
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return SwappingOpen(AT_FDCWD, path, flags, 0);
}
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return SwappingOpen(AT_FDCWD, path, flags, 0);
}
