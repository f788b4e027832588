/* A stand-in for the C library's pread (and pread64), preloaded into the
 * tool by a test (LD_PRELOAD), so that a large input read on threads fails
 * part way as a file cut short or a failing disk would, at a byte the test
 * chooses. The file whose path ends in $GLOBEWARP_FAULTY_NAME gives its
 * bytes up to $GLOBEWARP_FAULTY_FROM and then ends there
 * ($GLOBEWARP_FAULTY_ERROR 0) or fails with that errno; every other file
 * reads as it is. With $GLOBEWARP_FAULTY_SLOW (milliseconds), each of its
 * reads from byte $GLOBEWARP_FAULTY_FROM on waits that long first and then
 * reads as it is: a slow disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Both names a program may read by: pread, and pread64, which a 32-bit
 * program built with 64-bit file offsets calls; each reads by the C
 * library's pread64. */
typedef ssize_t (*Pread64)(int, void*, size_t, off64_t);

static Pread64 realPread64;
static const char* faultyName;
static off64_t faultyFrom;
static int faultyError;
static long faultySlow;

__attribute__((constructor)) static void TakeSettings(void) {
    realPread64 = (Pread64)dlsym(RTLD_NEXT, "pread64");
    faultyName = getenv("GLOBEWARP_FAULTY_NAME");
    const char* from = getenv("GLOBEWARP_FAULTY_FROM");
    const char* error = getenv("GLOBEWARP_FAULTY_ERROR");
    faultyFrom = from != NULL ? (off64_t)strtoll(from, NULL, 10) : 0;
    faultyError = error != NULL ? atoi(error) : 0;
    const char* slow = getenv("GLOBEWARP_FAULTY_SLOW");
    faultySlow = slow != NULL ? strtol(slow, NULL, 10) : 0;
}

/* Whether descriptor is open on the faulty file. */
static int IsFaulty(int descriptor) {
    if (faultyName == NULL) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    const size_t suffix = strlen(faultyName);
    if (length < 0 || (size_t)length < suffix) return 0;
    path[length] = '\0';
    return strcmp(path + length - suffix, faultyName) == 0;
}

static ssize_t FaultyRead(int descriptor, void* buffer, size_t count, off64_t offset) {
    if (!IsFaulty(descriptor) || offset + (off64_t)count <= faultyFrom)
        return realPread64(descriptor, buffer, count, offset);
    if (offset < faultyFrom) return realPread64(descriptor, buffer, (size_t)(faultyFrom - offset), offset);
    if (faultySlow > 0) {
        usleep((useconds_t)(faultySlow * 1000));
        return realPread64(descriptor, buffer, count, offset);
    }
    if (faultyError == 0) return 0;
    errno = faultyError;
    return -1;
}

__attribute__((visibility("default"))) ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    return FaultyRead(descriptor, buffer, count, (off64_t)offset);
}

__attribute__((visibility("default"))) ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset) {
    return FaultyRead(descriptor, buffer, count, offset);
}
