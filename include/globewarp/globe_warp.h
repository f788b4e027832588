/* globewarp: a radial sphere warp of an uncompressed 24-bit BMP file.
 *
 * One call does the whole job on the caller's thread: it reads the input
 * picture, warps the pixels inside the largest circle centred on it, writes
 * the result to the output path, prints one line on standard output and
 * returns a status. The library keeps no state between calls, so calls on
 * different files may run on different threads at the same time.
 *
 * Usable from C and from C++.
 */
#ifndef GLOBEWARP_GLOBE_WARP_H
#define GLOBEWARP_GLOBE_WARP_H

#include <stddef.h>
#include <stdint.h>

/* GLOBEWARP_VERSION_MAJOR, _MINOR, _PATCH, _TWEAK and GLOBEWARP_VERSION_STRING,
 * written by the build from the project's version. */
#include "globe_warp_version.h"

#if defined(_WIN32)
#  include <wchar.h>
/* A UTF-16 code unit: wchar_t is 16 bits on Windows. */
typedef wchar_t GlobeWarpChar;
/* A path literal of GlobeWarpChar: GLOBEWARP_TEXT("picture.bmp"). */
#  define GLOBEWARP_TEXT(s) L##s
/* Every call uses the C calling convention (__cdecl, which 32-bit Windows
 * names in the import library's symbols), whatever a program's default. */
#  define GLOBEWARP_CALL __cdecl
#  if defined(GLOBEWARP_BUILDING_LIBRARY)
#    define GLOBEWARP_API __declspec(dllexport)
#  elif defined(GLOBEWARP_STATIC)
/* Linked in from the library's objects rather than imported from the DLL. */
#    define GLOBEWARP_API
#  else
#    define GLOBEWARP_API __declspec(dllimport)
#  endif
#else
#  if !defined(__cplusplus)
#    include <uchar.h>
#  endif
/* A UTF-16 code unit. */
typedef char16_t GlobeWarpChar;
#  define GLOBEWARP_TEXT(s) u##s
#  define GLOBEWARP_API __attribute__((visibility("default")))
#  define GLOBEWARP_CALL
#endif

/* The statuses GlobeWarp returns. Success is 999, not 0. */
#define GLOBEWARP_SUCCESS 999
#define GLOBEWARP_FAILURE 1

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the BMP file at inputPath, warps it and writes it to outputPath.
 *
 * inputPath, outputPath: null-terminated UTF-16 strings, owned by the caller
 *   and only read during the call. They are opened by their narrow form, UTF-8,
 *   on Linux; on Windows by the UTF-16 names themselves, with no code page in
 *   between, so any name Windows accepts (long paths with the \\?\ prefix
 *   too) is the file opened. Both may name the same file, which is then
 *   replaced by its warped version. A null path, or on Linux one with an unpaired
 *   surrogate (which has no UTF-8 form), is reported as the matching open
 *   failure.
 *
 * Returns GLOBEWARP_SUCCESS after printing
 *   "Sphere effect applied and saved to output.bmp\n"
 * (that text whatever outputPath is), or GLOBEWARP_FAILURE after printing one of
 *   "Failed to open input file.\n"    the input could not be opened
 *   "Failed to read input file.\n"    the input is shorter than it claims
 *   "Unsupported input file.\n"       the picture cannot be addressed as
 *                                     3-byte pixels within its rows
 *   "Not enough memory.\n"            a buffer could not be allocated
 *   "Failed to open output file.\n"   the output could not be opened
 *   "Failed to write output file.\n"  writing the output failed
 * Each message is one write to standard output, flushed at once. Nothing
 * throws out of this function.
 */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarp(const GlobeWarpChar* inputPath,
                                               const GlobeWarpChar* outputPath);

/* The calls below print nothing, keep no state, may run on any number of
 * threads at once, never throw, and give exactly the bytes GlobeWarp gives
 * for the same picture. They return one of these statuses. */
enum GlobeWarpStatus {
    GLOBEWARP_OK = 0,
    GLOBEWARP_INPUT_OPEN,      /* the input could not be opened */
    GLOBEWARP_INPUT_READ,      /* the input is shorter than it claims, or cannot be read */
    GLOBEWARP_UNSUPPORTED,     /* the picture cannot be addressed as 3-byte pixels */
    GLOBEWARP_NO_MEMORY,       /* a buffer could not be allocated */
    GLOBEWARP_OUTPUT_OPEN,     /* the output could not be opened */
    GLOBEWARP_OUTPUT_WRITE,    /* writing the output failed */
    GLOBEWARP_BUFFER_TOO_SMALL, /* the output buffer cannot hold the result */
    GLOBEWARP_INVALID_ARGUMENT /* a null pointer, a negative size, a short stride */
};

/* Warps a pixel block in place: height rows, each starting rowStride bytes
 * after the one before, each pixel the 3 bytes at x * 3 of its row (the
 * order of the three does not matter). rowStride >= 3 * width; the bytes of a
 * row past its 3 * width are left as they are. Rows are taken as stored: in a
 * BMP, the bottom row comes first. GLOBEWARP_INVALID_ARGUMENT for a null
 * block, a negative width, height or stride, or a stride below 3 * width. */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarpPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

/* Warps a whole BMP file held in memory: input, inputSize bytes. Writes the
 * file GlobeWarp would write to output (outputCapacity bytes) and its length
 * to *outputSize. With a null or short output buffer, returns
 * GLOBEWARP_BUFFER_TOO_SMALL and the size needed in *outputSize. A refused
 * input (GLOBEWARP_INPUT_READ for a truncated file, GLOBEWARP_UNSUPPORTED as
 * for the file call) leaves the output buffer untouched. input and output may
 * be the same buffer. */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarpBitmap(const void* input, size_t inputSize, void* output, size_t outputCapacity,
                                                     size_t* outputSize);

/* GlobeWarp without its line: reads the BMP file at inputPath, warps it and
 * writes it to outputPath by the same rules, printing nothing. The paths are
 * as the system names files: on Linux bytes, whatever their encoding (any
 * name the kernel accepts); on Windows UTF-8, opened by its UTF-16 form (text
 * that is not UTF-8 names no file, errno EILSEQ). Returns GLOBEWARP_OK or the
 * status that names the cause (GLOBEWARP_INVALID_ARGUMENT for a null path);
 * where the system refused something (an open, a write), errno is left as it
 * set it then, else 0: strerror(errno) says "No space left on device". */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarpFile(const char* inputPath, const char* outputPath);

/* The text of a status of the calls above: for the statuses GlobeWarp also
 * reports, its message line without the line feed. Never null. */
GLOBEWARP_API const char* GLOBEWARP_CALL GlobeWarpStatusText(int32_t status);

/* The loaded library's version, "1.0.0.1"; compare GLOBEWARP_VERSION_STRING,
 * the version of the header a program was built with. */
GLOBEWARP_API const char* GLOBEWARP_CALL GlobeWarpVersionString(void);

#ifdef __cplusplus
}
#endif

#endif /* GLOBEWARP_GLOBE_WARP_H */
