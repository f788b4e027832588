/* A C11 program that knows the library by its installed header alone and
 * checks the band call the way a caller with threads of its own uses it:
 * the bands of a random count, shuffled, on eight threads give
 * GlobeWarpPixels' bytes (rows upward in memory, and downward), pixels of 1
 * to 8 bytes and of 32 move whole by the same map, every refusal writes
 * nothing; and no status of the quiet calls equals one of GlobeWarp's.
 *   rows_check   exits 0 when every check holds, else 1 after naming each
 *   failure on standard error */
#include <globewarp/globe_warp.h>

#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kThreads = 8 };

static int failures = 0;

static void Fail(const char* what, int32_t width, int32_t height, int32_t pixelSize) {
    fprintf(stderr, "rows_check: %s (%d x %d, %d-byte pixels)\n", what, (int)width, (int)height, (int)pixelSize);
    ++failures;
}

static void FailOfCall(const char* call, const char* what, int32_t width, int32_t height, int32_t pixelSize) {
    fprintf(stderr, "rows_check: %s: %s (%d x %d, %d-byte pixels)\n", call, what, (int)width, (int)height,
            (int)pixelSize);
    ++failures;
}

static void FailStatus(const char* what, int32_t status) {
    fprintf(stderr, "rows_check: %s (status %d)\n", what, (int)status);
    ++failures;
}

/* xorshift32: the same bytes on every system. */
static uint32_t Next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

static uint8_t* Noise(size_t size, uint32_t seed) {
    uint8_t* bytes = malloc(size > 0 ? size : 1);
    if (bytes == NULL) {
        fprintf(stderr, "rows_check: out of memory\n");
        exit(1);
    }
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(Next(&state) >> 24);
    return bytes;
}

/* Bands 0 .. count - 1, shuffled. */
static void ShuffledBands(int32_t count, uint32_t* state, int32_t* bands) {
    for (int32_t i = 0; i < count; ++i) bands[i] = i;
    for (int32_t i = count - 1; i > 0; --i) {
        const int32_t j = (int32_t)(Next(state) % (uint32_t)(i + 1));
        const int32_t b = bands[i];
        bands[i] = bands[j];
        bands[j] = b;
    }
}

/* Rows upward in memory, and downward: the blocks passed by their last rows,
 * with minus the stride. */
typedef enum { kUpward, kDownward, kWays } Rows;

static const char* const kWayNames[kWays] = {"rows upward", "rows downward"};

typedef struct {
    const uint8_t* source; /* row 0, which for rows downward is the last in memory */
    uint8_t* target;
    int32_t width, height, stride, pixelSize;
    const int32_t* bands;
    int32_t bandCount;
    size_t thread;
    int refused;
} Work;

/* Every kThreads-th band from the thread's own. */
static void* WarpBands(void* argument) {
    Work* work = argument;
    for (size_t i = work->thread; i < (size_t)work->bandCount; i += kThreads) {
        const GlobeWarpStatus status = GlobeWarpBand(work->source, work->target, work->width, work->height,
                                                     work->stride, work->pixelSize, work->bands[i], work->bandCount);
        if (status != GLOBEWARP_OK) ++work->refused;
    }
    return NULL;
}

/* The block's rows in the other order: row y at (height - 1 - y) * stride. */
static void Reverse(uint8_t* block, int32_t height, int32_t stride) {
    const size_t rowBytes = (size_t)stride;
    uint8_t* held = malloc(rowBytes > 0 ? rowBytes : 1);
    if (held == NULL) {
        fprintf(stderr, "rows_check: out of memory\n");
        exit(1);
    }
    for (int32_t y = 0, z = height - 1; y < z; ++y, --z) {
        memcpy(held, block + (size_t)y * rowBytes, rowBytes);
        memcpy(block + (size_t)y * rowBytes, block + (size_t)z * rowBytes, rowBytes);
        memcpy(block + (size_t)z * rowBytes, held, rowBytes);
    }
    free(held);
}

/* Warps source into target (both with rows upward, source left as it was)
 * by the bands of a random count (1 to 40), shuffled, on kThreads threads at
 * once; 0 when a thread could not start or a call did not return
 * GLOBEWARP_OK. */
static int WarpByBands(Rows rows, uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t stride,
                       int32_t pixelSize, uint32_t* state) {
    const int32_t bandCount = 1 + (int32_t)(Next(state) % 40);
    int32_t bands[40];
    ShuffledBands(bandCount, state, bands);
    const int downward = rows == kDownward;
    const ptrdiff_t last = downward && height > 0 ? (ptrdiff_t)(height - 1) * stride : 0;
    if (downward) {
        Reverse(source, height, stride);
        Reverse(target, height, stride);
    }
    Work work[kThreads];
    pthread_t threads[kThreads];
    int started[kThreads] = {0}, ok = 1;
    for (size_t t = 0; t < kThreads; ++t) {
        work[t] = (Work){source + last, target + last, width, height, downward ? -stride : stride, pixelSize,
                         bands, bandCount, t, 0};
        started[t] = pthread_create(&threads[t], NULL, WarpBands, &work[t]) == 0;
        if (!started[t]) ok = 0;
    }
    for (size_t t = 0; t < kThreads; ++t) {
        if (!started[t]) continue;
        pthread_join(threads[t], NULL);
        if (work[t].refused != 0) ok = 0;
    }
    if (downward) {
        Reverse(source, height, stride);
        Reverse(target, height, stride);
    }
    return ok;
}

/* Rows of 3-byte pixels padded to 4 bytes, as in a BMP. */
static void CheckAgainstPixels(int32_t width, int32_t height) {
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    const size_t size = (size_t)stride * (size_t)height;
    uint8_t* source = Noise(size, 1);
    uint8_t* expected = Noise(size, 1);
    if (GlobeWarpPixels(expected, width, height, stride) != GLOBEWARP_OK)
        Fail("GlobeWarpPixels refused", width, height, 3);
    uint32_t state = (uint32_t)width * 7919u + (uint32_t)height;
    for (Rows rows = kUpward; rows < kWays; ++rows)
        for (uint32_t round = 0; round < 3; ++round) {
            uint8_t* target = Noise(size, 100 + round); /* garbage before the calls */
            if (!WarpByBands(rows, source, target, width, height, stride, 3, &state))
                FailOfCall(kWayNames[rows], "a band was refused", width, height, 3);
            else if (memcmp(target, expected, size) != 0)
                FailOfCall(kWayNames[rows], "bands differ from GlobeWarpPixels", width, height, 3);
            free(target);
        }
    uint8_t* original = Noise(size, 1);
    if (memcmp(source, original, size) != 0) Fail("the source changed", width, height, 3);
    free(original);
    free(expected);
    free(source);
}

/* The map: the picture whose 3-byte pixel i holds i, warped. Pixels of every
 * other size must move by it, rows of 5 bytes' padding copied. */
static void CheckPixelSizes(int32_t width, int32_t height) {
    const size_t pixels = (size_t)width * (size_t)height;
    uint8_t* indices = malloc(pixels * 3);
    size_t* map = malloc(sizeof *map * pixels);
    if (indices == NULL || map == NULL) exit(1);
    for (size_t i = 0; i < pixels; ++i)
        for (int b = 0; b < 3; ++b) indices[i * 3 + (size_t)b] = (uint8_t)(i >> (8 * b));
    if (GlobeWarpPixels(indices, width, height, width * 3) != GLOBEWARP_OK)
        Fail("GlobeWarpPixels refused", width, height, 3);
    for (size_t i = 0; i < pixels; ++i)
        map[i] = (size_t)indices[i * 3] | (size_t)indices[i * 3 + 1] << 8 | (size_t)indices[i * 3 + 2] << 16;
    uint32_t state = (uint32_t)height * 31u + (uint32_t)width;
    static const int32_t pixelSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 32};
    for (size_t p = 0; p < sizeof pixelSizes / sizeof pixelSizes[0]; ++p) {
        const int32_t pixelSize = pixelSizes[p];
        const int32_t stride = width * pixelSize + 5;
        const size_t size = (size_t)stride * (size_t)height, bytes = (size_t)pixelSize, w = (size_t)width;
        uint8_t* source = Noise(size, (uint32_t)pixelSize);
        uint8_t* expected = Noise(size, (uint32_t)pixelSize);
        for (size_t i = 0; i < pixels; ++i)
            memcpy(expected + i / w * (size_t)stride + i % w * bytes,
                   source + map[i] / w * (size_t)stride + map[i] % w * bytes, bytes);
        for (Rows rows = kUpward; rows < kWays; ++rows) {
            uint8_t* target = Noise(size, 1000 + (uint32_t)pixelSize);
            if (!WarpByBands(rows, source, target, width, height, stride, pixelSize, &state))
                FailOfCall(kWayNames[rows], "a band was refused", width, height, pixelSize);
            else if (memcmp(target, expected, size) != 0)
                FailOfCall(kWayNames[rows], "pixels did not move whole by the 3-byte map", width, height, pixelSize);
            free(target);
        }
        free(expected);
        free(source);
    }
    free(map);
    free(indices);
}

/* Each call differs from a valid one (an 8 x 6 picture of 4-byte pixels in
 * rows of 36 bytes, band 1 of 3) in one argument. */
typedef struct {
    const char* name;
    int nullSource, nullTarget, sameBuffer;
    int32_t width, height, stride, pixelSize, band, bandCount;
} Refusal;

static void CheckRefusals(void) {
    const Refusal refusals[] = {
        {"null source", 1, 0, 0, 8, 6, 36, 4, 1, 3},
        {"null target", 0, 1, 0, 8, 6, 36, 4, 1, 3},
        {"same buffer twice", 0, 0, 1, 8, 6, 36, 4, 1, 3},
        {"negative width", 0, 0, 0, -1, 6, 36, 4, 1, 3},
        {"negative height", 0, 0, 0, 8, -1, 36, 4, 1, 3},
        {"negative stride below width * pixel size", 0, 0, 0, 8, 6, -31, 4, 1, 3},
        {"stride of INT32_MIN", 0, 0, 0, 8, 6, INT32_MIN, 4, 1, 3},
        {"pixel size 0", 0, 0, 0, 8, 6, 36, 0, 1, 3},
        {"pixel size past the largest", 0, 0, 0, 0, 6, 36, GLOBEWARP_LARGEST_PIXEL + 1, 1, 3},
        {"stride below width * pixel size", 0, 0, 0, 8, 6, 31, 4, 1, 3},
        {"no bands", 0, 0, 0, 8, 6, 36, 4, 0, 0},
        {"negative band", 0, 0, 0, 8, 6, 36, 4, -1, 3},
        {"band past the last", 0, 0, 0, 8, 6, 36, 4, 3, 3},
    };
    const size_t size = 36 * 6;
    uint8_t* original = Noise(size, 7);
    for (size_t i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
        const Refusal* r = &refusals[i];
        uint8_t* source = Noise(size, 7);
        uint8_t target[36 * 6];
        memset(target, 0x5C, size);
        uint8_t* to = r->nullTarget ? NULL : r->sameBuffer ? source : target;
        if (GlobeWarpBand(r->nullSource ? NULL : source, to, r->width, r->height, r->stride, r->pixelSize, r->band,
                          r->bandCount) != GLOBEWARP_INVALID_ARGUMENT)
            Fail(r->name, r->width, r->height, r->pixelSize);
        int untouched = memcmp(source, original, size) == 0;
        for (size_t b = 0; b < size; ++b) untouched &= target[b] == 0x5C;
        if (!untouched) Fail("a refused call wrote", r->width, r->height, r->pixelSize);
        free(source);
    }
    free(original);
}

/* The quiet calls' causes never equal GlobeWarp's 1 or 999, and the texts of
 * 1 and 999 tell what GlobeWarp's results mean, not a cause's text. */
static void CheckStatuses(void) {
    const GlobeWarpStatus statuses[] = {GLOBEWARP_OK,           GLOBEWARP_INPUT_OPEN,      GLOBEWARP_INPUT_READ,
                                        GLOBEWARP_UNSUPPORTED,  GLOBEWARP_NO_MEMORY,       GLOBEWARP_OUTPUT_OPEN,
                                        GLOBEWARP_OUTPUT_WRITE, GLOBEWARP_BUFFER_TOO_SMALL, GLOBEWARP_INVALID_ARGUMENT};
    const char* success = GlobeWarpStatusText(GLOBEWARP_SUCCESS);
    const char* failure = GlobeWarpStatusText(GLOBEWARP_FAILURE);
    const char* unknown = GlobeWarpStatusText(-12345);
    if (GLOBEWARP_SUCCESS != 999 || GLOBEWARP_FAILURE != 1)
        FailStatus("GlobeWarp's statuses are not 999 and 1", GLOBEWARP_SUCCESS);
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        if (statuses[i] == GLOBEWARP_SUCCESS || statuses[i] == GLOBEWARP_FAILURE)
            FailStatus("a status equals one of GlobeWarp's", (int32_t)statuses[i]);
        const char* text = GlobeWarpStatusText(statuses[i]);
        if (text == NULL || strcmp(text, success) == 0 || strcmp(text, failure) == 0 || strcmp(text, unknown) == 0)
            FailStatus("a status's text is GlobeWarp's or none", (int32_t)statuses[i]);
    }
    if (strncmp(success, "GlobeWarp ", 10) != 0 || strncmp(failure, "GlobeWarp ", 10) != 0 ||
        strcmp(success, failure) == 0)
        FailStatus("the texts of 999 and 1 are not GlobeWarp's", GLOBEWARP_SUCCESS);
}

int main(void) {
    static const int32_t sizes[][2] = {{1, 1}, {5, 3}, {4501, 37}, {3, 2000}};
    CheckStatuses();
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        CheckAgainstPixels(sizes[i][0], sizes[i][1]);
        CheckPixelSizes(sizes[i][0], sizes[i][1]);
    }
    CheckRefusals();
    if (failures != 0) {
        fprintf(stderr, "rows_check: %d checks failed\n", failures);
        return 1;
    }
    printf("rows_check: the band call holds, library %s\n", GlobeWarpVersionString());
    return 0;
}
