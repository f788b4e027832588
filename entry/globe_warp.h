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
 *   replaced by its warped version. A null path is reported as the matching
 *   open failure.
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
GLOBEWARP_API int32_t GlobeWarp(const GlobeWarpChar* inputPath,
                                const GlobeWarpChar* outputPath);

#ifdef __cplusplus
}
#endif

#endif /* GLOBEWARP_GLOBE_WARP_H */
