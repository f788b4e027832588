/* A C11 program that knows the library by its installed header alone and
 * calls every warping call with the calling thread in each of the four
 * rounding modes (and, on x86, with denormals flushed to zero), and in the
 * environments of the table below (exceptions trapped, flags raised, the
 * x87 unit in another mode than SSE, or at single precision): each call
 * must give the bytes of round-to-nearest, neither trap nor leave a flag of
 * its own, and hand the thread its own settings back. Files are made in the
 * working directory and removed.
 *   rounding_check   exits 0 when every check holds, else 1 after naming
 *   each failure on standard error */
#define _GNU_SOURCE /* feenableexcept, where the C library has it */
#include <globewarp/globe_warp.h>

#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#  include <xmmintrin.h>
#  define HAVE_MXCSR 1
#endif
#if defined(__GLIBC__)
#  define HAVE_TRAPS 1
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#  define HAVE_X87 1
#endif

/* A picture large enough that every mode but the nearest moves some pixel
 * when the arithmetic runs in it. */
enum { kWidth = 1501, kHeight = 1203 };

static int failures = 0;

static void Fail(const char* mode, const char* what) {
    fprintf(stderr, "rounding_check: %s: %s\n", mode, what);
    ++failures;
}

static uint8_t* Allocate(size_t size) {
    uint8_t* block = malloc(size > 0 ? size : 1);
    if (block == NULL) {
        fprintf(stderr, "rounding_check: out of memory\n");
        exit(1);
    }
    return block;
}

/* The picture as a BMP file: distinct bytes everywhere. */
static uint8_t* MakeFile(size_t* size) {
    GlobeWarpNewBitmap(kWidth, kHeight, 3, 0, 0, NULL, 0, size);
    uint8_t* file = Allocate(*size);
    if (GlobeWarpNewBitmap(kWidth, kHeight, 3, 0, 0, file, *size, size) != GLOBEWARP_OK) exit(1);
    uint32_t state = 12345;
    for (size_t i = 54; i < *size; ++i) {
        state = state * 1103515245u + 12345u;
        file[i] = (uint8_t)(state >> 23);
    }
    return file;
}

static int WriteWhole(const char* path, const uint8_t* bytes, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 0;
    const int written = fwrite(bytes, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

static uint8_t* ReadWhole(const char* path, size_t size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    uint8_t* bytes = Allocate(size);
    const int read = fread(bytes, 1, size, file) == size;
    fclose(file);
    if (!read) {
        free(bytes);
        return NULL;
    }
    return bytes;
}

/* What each call gives: the pixel block of a warped file. */
typedef struct {
    uint8_t* pixels; /* GlobeWarpPixels */
    uint8_t* band;   /* GlobeWarpBand, 5 bands */
    uint8_t* bitmap; /* GlobeWarpBitmap, a whole file */
    uint8_t* file;   /* GlobeWarpFile */
    uint8_t* globe;  /* GlobeWarp */
} Results;

static void FreeResults(Results* r) {
    free(r->pixels);
    free(r->band);
    free(r->bitmap);
    free(r->file);
    free(r->globe);
}

static const char kInput[] = "rounding_check_in.bmp", kQuiet[] = "rounding_check_quiet.bmp",
                  kPrinted[] = "rounding_check_printed.bmp";

static Results WarpEveryWay(const char* mode, const uint8_t* file, size_t size) {
    const int32_t stride = (kWidth * 3 + 3) / 4 * 4;
    const size_t block = size - 54;
    Results r = {Allocate(block), Allocate(block), Allocate(size), NULL, NULL};
    memcpy(r.pixels, file + 54, block);
    if (GlobeWarpPixels(r.pixels, kWidth, kHeight, stride) != GLOBEWARP_OK) Fail(mode, "GlobeWarpPixels refused");
    for (int32_t band = 0; band < 5; ++band)
        if (GlobeWarpBand(file + 54, r.band, kWidth, kHeight, stride, 3, band, 5) != GLOBEWARP_OK)
            Fail(mode, "GlobeWarpBand refused");
    size_t written = 0;
    if (GlobeWarpBitmap(file, size, r.bitmap, size, &written) != GLOBEWARP_OK || written != size)
        Fail(mode, "GlobeWarpBitmap refused");
    if (GlobeWarpFile(kInput, kQuiet) != GLOBEWARP_OK) Fail(mode, "GlobeWarpFile refused");
    r.file = ReadWhole(kQuiet, size);
    if (GlobeWarp(GLOBEWARP_TEXT("rounding_check_in.bmp"), GLOBEWARP_TEXT("rounding_check_printed.bmp")) !=
        GLOBEWARP_SUCCESS)
        Fail(mode, "GlobeWarp failed");
    r.globe = ReadWhole(kPrinted, size);
    if (r.file == NULL || r.globe == NULL) {
        Fail(mode, "an output cannot be read back");
        exit(1);
    }
    return r;
}

static void Compare(const char* mode, const Results* got, const Results* nearest, size_t size) {
    const size_t block = size - 54;
    if (memcmp(got->pixels, nearest->pixels, block) != 0) Fail(mode, "GlobeWarpPixels gave other bytes");
    if (memcmp(got->band, nearest->band, block) != 0) Fail(mode, "GlobeWarpBand gave other bytes");
    if (memcmp(got->bitmap, nearest->bitmap, size) != 0) Fail(mode, "GlobeWarpBitmap gave other bytes");
    if (memcmp(got->file, nearest->file, size) != 0) Fail(mode, "GlobeWarpFile gave other bytes");
    if (memcmp(got->globe, nearest->globe, size) != 0) Fail(mode, "GlobeWarp gave other bytes");
}

/* The environments a host may call in besides the rounding modes: enter
 * sets one up (0: not on this processor), leave checks that the calls gave
 * it back whole and restores the default, returning what was lost or NULL. */
typedef struct {
    const char* name;
    int (*enter)(void);
    const char* (*leave)(void);
} Environment;

/* Flags the caller raised before the calls: they stay raised, and the calls'
 * own (the warp makes NaNs on purpose) show none. */
static int EnterRaisedFlags(void) {
    feclearexcept(FE_ALL_EXCEPT);
    return feraiseexcept(FE_DIVBYZERO) == 0;
}

static const char* LeaveRaisedFlags(void) {
    const int flags = fetestexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    return flags == FE_DIVBYZERO ? NULL : "the caller's exception flags were not given back as they were";
}

#if defined(HAVE_TRAPS)
/* Every exception trapped: a call that let one through would end the
 * program with SIGFPE. */
static int EnterTraps(void) {
    feclearexcept(FE_ALL_EXCEPT);
    return feenableexcept(FE_ALL_EXCEPT) != -1 && fegetexcept() == FE_ALL_EXCEPT;
}

static const char* LeaveTraps(void) {
    const int traps = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    const int flags = fetestexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    if (traps != FE_ALL_EXCEPT) return "the caller's traps were not given back";
    return flags == 0 ? NULL : "a call left an exception flag raised";
}
#endif

#if defined(HAVE_X87)
/* The x87 unit rounding upward while SSE rounds to nearest: each unit's
 * mode comes back as it was, not the one copied onto the other. */
static unsigned short X87Control(void) {
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}

static void SetX87Control(unsigned short control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

static int EnterX87Upward(void) {
    SetX87Control((unsigned short)((X87Control() & ~0x0C00u) | 0x0800u));
    return 1;
}

static const char* LeaveX87Upward(void) {
    const unsigned short control = X87Control();
#  if defined(HAVE_MXCSR)
    const unsigned int sse = _mm_getcsr() & 0x6000u;
#  else
    const unsigned int sse = 0;
#  endif
    fesetround(FE_TONEAREST);
    if ((control & 0x0C00u) != 0x0800u) return "the x87 unit's rounding mode was not given back";
    return sse == 0 ? NULL : "the SSE rounding mode was not given back";
}

/* The x87 unit at single precision (as Direct3D sets it): libm's x87
 * arithmetic on 32-bit x86 must not see it, and it comes back. */
static int EnterX87Single(void) {
    SetX87Control((unsigned short)(X87Control() & ~0x0300u));
    return 1;
}

static const char* LeaveX87Single(void) {
    const unsigned short control = X87Control();
    SetX87Control((unsigned short)(control | 0x0300u));
    return (control & 0x0300u) == 0 ? NULL : "the x87 unit's precision was not given back";
}
#endif

static const Environment kEnvironments[] = {
    {"exception flags raised", EnterRaisedFlags, LeaveRaisedFlags},
#if defined(HAVE_TRAPS)
    {"every exception trapped", EnterTraps, LeaveTraps},
#endif
#if defined(HAVE_X87)
    {"x87 upward, SSE to nearest", EnterX87Upward, LeaveX87Upward},
    {"x87 at single precision", EnterX87Single, LeaveX87Single},
#endif
};

int main(void) {
    size_t size = 0;
    uint8_t* file = MakeFile(&size);
    if (!WriteWhole(kInput, file, size)) {
        fprintf(stderr, "rounding_check: cannot write %s\n", kInput);
        return 1;
    }
    Results nearest = WarpEveryWay("to nearest", file, size);
    if (memcmp(nearest.pixels, nearest.band, size - 54) != 0) Fail("to nearest", "the calls disagree");

    static const struct {
        const char* name;
        int mode;
    } modes[] = {{"upward", FE_UPWARD}, {"downward", FE_DOWNWARD}, {"toward zero", FE_TOWARDZERO}};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        if (fesetround(modes[i].mode) != 0) {
            printf("rounding_check: %s: not offered by this processor's arithmetic, skipped\n", modes[i].name);
            continue;
        }
        Results got = WarpEveryWay(modes[i].name, file, size);
        if (fegetround() != modes[i].mode) Fail(modes[i].name, "the caller's rounding mode was not given back");
        fesetround(FE_TONEAREST);
        Compare(modes[i].name, &got, &nearest, size);
        FreeResults(&got);
    }
    for (size_t i = 0; i < sizeof kEnvironments / sizeof kEnvironments[0]; ++i) {
        const Environment* e = &kEnvironments[i];
        if (!e->enter()) {
            printf("rounding_check: %s: not offered by this processor's arithmetic, skipped\n", e->name);
            continue;
        }
        Results got = WarpEveryWay(e->name, file, size);
        const char* lost = e->leave();
        if (lost != NULL) Fail(e->name, lost);
        Compare(e->name, &got, &nearest, size);
        FreeResults(&got);
    }
#if defined(HAVE_MXCSR)
    const unsigned int before = _mm_getcsr();
    _mm_setcsr(before | 0x8040u); /* flush to zero, denormals are zero */
    Results flushed = WarpEveryWay("denormals flushed", file, size);
    if ((_mm_getcsr() & 0x8040u) != 0x8040u) Fail("denormals flushed", "the caller's flush-to-zero was not given back");
    _mm_setcsr(before);
    Compare("denormals flushed", &flushed, &nearest, size);
    FreeResults(&flushed);
#endif
    FreeResults(&nearest);
    free(file);
    remove(kInput);
    remove(kQuiet);
    remove(kPrinted);
    if (failures != 0) {
        fprintf(stderr, "rounding_check: %d checks failed\n", failures);
        return 1;
    }
    printf("rounding_check: every call gives the bytes of round-to-nearest in every mode\n");
    return 0;
}
