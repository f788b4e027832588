/* globewarp: a radial sphere warp of an uncompressed 24-bit BMP file.
 *
 * One call does the whole job on the caller's thread: it reads the input
 * picture, warps the pixels inside the largest circle centred on it, writes
 * the result to the output path, prints one line on standard output and
 * returns a status. The library keeps no state between calls, so calls on
 * different files may run on different threads at the same time.
 *
 * Usable from C11 (for char16_t, from <uchar.h>) and from C++11 or later.
 * Every pointer a call takes is owned by the caller and only used during the
 * call; none may be null unless its call says so. Nothing a call returns is
 * to be freed.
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
 * threads at once (they create no threads and take no locks), never throw,
 * and give exactly the bytes GlobeWarp gives for the same picture (but for
 * the wide pixels of GlobeWarpInspect's pixelSize). Each that can fail
 * returns a GlobeWarpStatus: GLOBEWARP_OK, which is 0, or a cause. No cause
 * equals GLOBEWARP_SUCCESS or GLOBEWARP_FAILURE, so a value from GlobeWarp
 * is never mistaken for one of them.
 *
 * Every call does its arithmetic in round-to-nearest, without flushing
 * denormals to zero and with every floating-point exception masked,
 * whatever mode the calling thread has set, and gives the thread its own
 * mode back before it returns, its exception flags as they were: the bytes
 * never depend on the host's floating-point settings, and a host that traps
 * exceptions or tests its flags sees none of the call's. */
typedef int32_t GlobeWarpStatus;
#define GLOBEWARP_OK 0
#define GLOBEWARP_INPUT_OPEN 2         /* the input could not be opened */
#define GLOBEWARP_INPUT_READ 3         /* the input is shorter than it claims, or cannot be read */
#define GLOBEWARP_UNSUPPORTED 4        /* the picture cannot be addressed as pixels of 3 bytes or more */
#define GLOBEWARP_NO_MEMORY 5          /* a buffer could not be allocated */
#define GLOBEWARP_OUTPUT_OPEN 6        /* the output could not be opened */
#define GLOBEWARP_OUTPUT_WRITE 7       /* writing the output failed */
#define GLOBEWARP_BUFFER_TOO_SMALL 8   /* the output buffer cannot hold the result */
#define GLOBEWARP_INVALID_ARGUMENT 9   /* a null pointer, a negative size, a short stride, a band outside the plan */

/* The most bytes the band call moves as one pixel. */
#define GLOBEWARP_LARGEST_PIXEL 64

/* Warps a pixel block in place: height rows, each starting rowStride bytes
 * after the one before, each pixel the 3 bytes at x * 3 of its row (the
 * order of the three does not matter). pixels holds rowStride * height bytes,
 * owned by the caller; rowStride >= 3 * width; the bytes of a row past its
 * 3 * width are left as they are. Rows are taken as stored: in a BMP, the
 * bottom row comes first. GLOBEWARP_INVALID_ARGUMENT for a null block, a
 * negative width, height or stride, or a stride below 3 * width;
 * GLOBEWARP_NO_MEMORY (pixels unchanged) when its few row buffers cannot be
 * had. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpPixels(uint8_t* pixels, int32_t width, int32_t height,
                                                             int32_t rowStride);

/* Warps band `band` of `bandCount` of a picture out of place, for callers
 * that share one picture among their own threads. The library plans the
 * bands: for any bandCount from 1 up, bands 0 .. bandCount - 1 together
 * write every row of target exactly once, each row whole (its padding, the
 * bytes up to the next row, copied from source), and share the work about
 * equally; a band may be empty when there are more bands than the picture
 * can use. The plan depends on width, height and bandCount alone, so a band
 * gives the same rows whichever thread or process asks for it. Bands may
 * run in any order, on different threads at once; together they give
 * exactly the bytes GlobeWarpPixels gives (for pixelSize 3), whatever
 * target held before. Any row of source may be read; source is never
 * changed and no copy of it is made.
 *
 * source, target: distinct blocks of one layout, owned by the caller and
 *   not overlapping: height rows, row y at source + y * rowStride (and
 *   target + y * rowStride), each pixel the pixelSize bytes at
 *   x * pixelSize of its row.
 * rowStride: may be negative, the rows then running downward in memory,
 *   source and target pointing at row 0. A picture held top row first is so
 *   taken as a BMP stores it, row 0 its last row, with no copy: pass its
 *   last row and minus its stride. |rowStride| >= width * pixelSize.
 * pixelSize: 1 to GLOBEWARP_LARGEST_PIXEL bytes (grey, 16-bit, RGB, RGBA,
 *   float RGB, ...); every pixel moves whole, by the map GlobeWarpPixels uses.
 *
 * GLOBEWARP_INVALID_ARGUMENT, with nothing written, for a null block,
 * source == target, a negative width or height, pixelSize outside 1 to
 * GLOBEWARP_LARGEST_PIXEL, |rowStride| below width * pixelSize or above
 * INT32_MAX, bandCount below 1, or band outside 0 .. bandCount - 1. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpBand(const uint8_t* source, uint8_t* target, int32_t width,
                                                           int32_t height, int32_t rowStride, int32_t pixelSize,
                                                           int32_t band, int32_t bandCount);

/* The warp's map for one picture size: every pixel's source, found once, so
 * that warping many pictures of that size (the frames of a video, say) only
 * moves pixels. The map is a block of the caller's, made by
 * GlobeWarpMakeMap and then only read: any number of threads may apply one
 * map at once. It holds the size it was made for and is checked at every
 * use; it is meant for the process that made it (its bytes are in the
 * machine's own byte order).
 *
 * GlobeWarpMapSize: the bytes of the map of width x height pictures into
 * *size, about one byte for each pixel inside the circle; for a picture
 * the warp takes pixel by pixel (a side of 0 or 1, or one too large for the
 * fast route) only a header of 64 bytes, the warp by such a map being the
 * band call's. Solves no pixel: it follows the circle's edge, row by row.
 * GLOBEWARP_INVALID_ARGUMENT for a negative width or height, or a null
 * size. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpMapSize(int32_t width, int32_t height, size_t* size);

/* Fills map, a block of size bytes, at least GlobeWarpMapSize's, with the
 * map of width x height pictures (any alignment; bytes past the map's size
 * are left as they are). Solves every pixel once, on the calling thread: at
 * 8000 x 6000 about twice as long as GlobeWarpPixels takes. GLOBEWARP_INVALID_ARGUMENT
 * for a negative width or height or a null map; GLOBEWARP_BUFFER_TOO_SMALL,
 * nothing written, for a block shorter than GlobeWarpMapSize says. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpMakeMap(int32_t width, int32_t height, void* map, size_t size);

/* GlobeWarpBand by a map: band `band` of `bandCount` of the library's plan,
 * out of place, the same rows written whole and the same bytes as
 * GlobeWarpBand gives for the same arguments (and so, all bands taken,
 * GlobeWarpPixels' for pixelSize 3), with no arithmetic but the moves: for
 * pixels of 3 bytes in about the band call's time on a processor with wide
 * vectors, and in less where the band call has narrower ones. source,
 * target, width, height, rowStride, pixelSize, band and bandCount as for
 * GlobeWarpBand; map, mapSize bytes, made by GlobeWarpMakeMap for width x
 * height, only read.
 *
 * GLOBEWARP_INVALID_ARGUMENT, with nothing written, for any argument
 * GlobeWarpBand refuses, a null map, a map made for another size, one
 * shorter than it says (mapSize below its GlobeWarpMapSize), or one whose
 * header or row table is damaged. A damage among the sources it lists
 * cannot be told from a map as made: the bytes written are then other, but
 * every pixel still comes from within source. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpApplyMap(const void* map, size_t mapSize,
                                                               const uint8_t* source, uint8_t* target,
                                                               int32_t width, int32_t height, int32_t rowStride,
                                                               int32_t pixelSize, int32_t band, int32_t bandCount);

/* How many processors this process may use, at least 1: on Linux those of
 * its affinity mask, fewer where a cgroup v2 CPU quota (cpu.max) grants less
 * time; elsewhere the machine's. Asked of the system at each call. */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarpProcessorCount(void);

/* How many threads are worth sharing one picture of width x height among,
 * out of at most `threads` (0: GlobeWarpProcessorCount()): 1 below a
 * million pixels, and none with fewer than a quarter of a million each, as
 * a thread costs about as much to start as its share of a smaller picture
 * takes to warp. At least 1. */
GLOBEWARP_API int32_t GLOBEWARP_CALL GlobeWarpThreadsFor(int32_t width, int32_t height, int32_t threads);

/* Warps a whole BMP file held in memory: input, inputSize bytes. Writes the
 * warped file to output (outputCapacity bytes) and its length to
 * *outputSize: the file GlobeWarp would write, but that a picture of 32 to
 * 128 bits a pixel in whole bytes is warped as whole pixels, with every byte
 * before its pixel block kept as read (GlobeWarpInspect's pixelSize tells).
 * With a null or short output buffer, returns GLOBEWARP_BUFFER_TOO_SMALL and
 * the size needed in *outputSize. A refused input (GLOBEWARP_INPUT_READ for
 * a truncated file, GLOBEWARP_UNSUPPORTED as for the file call) leaves the
 * output buffer untouched. input and output may be the same buffer.
 * outputSize must not be null. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpBitmap(const void* input, size_t inputSize, void* output,
                                                             size_t outputCapacity, size_t* outputSize);

/* GlobeWarpBitmap in bands, for callers that share one file among their own
 * threads, or report progress: band `band` of `bandCount`, planned by the
 * library as for GlobeWarpBand, writes its rows of output's pixel block, and
 * band 0 every byte of output around the block too; bands 0 .. bandCount - 1
 * together write exactly the file GlobeWarpBitmap writes, in any order, on
 * different threads at once. output must not be input (nor overlap it).
 * Each band checks input as GlobeWarpBitmap does and gives the same outcome
 * (GLOBEWARP_BUFFER_TOO_SMALL with the size needed, a refusal, with output
 * untouched); GLOBEWARP_INVALID_ARGUMENT also for input == output, or a band
 * outside 0 .. bandCount - 1. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpBitmapBand(const void* input, size_t inputSize, void* output,
                                                                 size_t outputCapacity, size_t* outputSize,
                                                                 int32_t band, int32_t bandCount);

/* GlobeWarpBitmap in parts of the file it writes, for a caller that writes
 * the file as it is made without holding all of it (GlobeWarpWritePart):
 * part `part` of `partCount`, the library's plan of the file into partCount
 * runs of bytes one after another (rows of the pixel block in about equal
 * shares, the bytes around the block in the first; some may be empty).
 * Writes the part's bytes to buffer (capacity bytes) and its place in the
 * file to *offset and *length; parts 0 .. partCount - 1 together are exactly
 * the file GlobeWarpBitmap writes, made in any order, on any thread. With a
 * null or short buffer, GLOBEWARP_BUFFER_TOO_SMALL with the place filled in
 * (GLOBEWARP_OK for an empty part, which needs none).
 * Checks input as GlobeWarpBitmap does, with the same outcomes;
 * GLOBEWARP_INVALID_ARGUMENT for a null input, offset or length, a buffer
 * that is the input, or a part outside 0 .. partCount - 1. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpBitmapPart(const void* input, size_t inputSize, int32_t part,
                                                                 int32_t partCount, void* buffer, size_t capacity,
                                                                 size_t* offset, size_t* length);

/* Lays out a new BMP file for a picture of width x height pixels of
 * pixelSize bytes (3: 24 bits, 4: 32 bits, ... up to 16: 128 bits), the
 * layout every call writes: the 54 header bytes (biCompression 0, the given
 * resolution in pixels a metre), then the pixel block, rows bottom-up, each
 * padded to whole 32-bit words, every byte 0. A caller puts its rows where
 * GlobeWarpInspect of the result says (pixelOffset, rowStride), then warps
 * it with GlobeWarpBitmap or the band call. With a null or short file
 * buffer, returns GLOBEWARP_BUFFER_TOO_SMALL and the size needed in
 * *fileSize. GLOBEWARP_INVALID_ARGUMENT for a negative size, pixelSize
 * outside 3 .. 16 or a null fileSize; GLOBEWARP_UNSUPPORTED for a picture
 * whose file would not fit 2^31 bytes, or whose rows hold more than
 * 2^31 - 32 bits, which the calls refuse (GLOBEWARP_SIZES_OVERFLOW). */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpNewBitmap(int32_t width, int32_t height, int32_t pixelSize,
                                                                int32_t xPelsPerMeter, int32_t yPelsPerMeter,
                                                                void* file, size_t capacity, size_t* fileSize);

/* Why the calls refuse a BMP file (GlobeWarpPictureFacts' refusal). */
#define GLOBEWARP_ACCEPTED 0        /* the calls warp it */
#define GLOBEWARP_HEADERS_SHORT 1   /* the file ends inside its 54 header bytes */
#define GLOBEWARP_PIXELS_SHORT 2    /* the file ends before its pixel block does */
#define GLOBEWARP_FEW_BITS 3        /* below 24 bits a pixel: rows too short for 3-byte pixels */
#define GLOBEWARP_SIZES_OVERFLOW 4  /* a row or the pixel block does not fit 32-bit addressing */
#define GLOBEWARP_OFFSET_OVERFLOW 5 /* the pixel offset is 2^31 or more */

/* Accepted all the same, but the result may surprise (flags in warnings). */
#define GLOBEWARP_WARN_NO_SIGNATURE 0x01u /* the file does not start with "BM" */
#define GLOBEWARP_WARN_COMPRESSED 0x02u   /* biCompression declares a compression: warped as if uncompressed */
#define GLOBEWARP_WARN_BITFIELDS 0x04u    /* bitfield masks, which GlobeWarp's output does not carry (the
                                             other calls' does, for whole pixels) */
#define GLOBEWARP_WARN_SKIPPED 0x08u      /* bytes between the headers and the pixels (a colour table, a
                                             longer header) that GlobeWarp's output does not carry (the
                                             other calls' does, for whole pixels) */
#define GLOBEWARP_WARN_WIDE_PIXELS 0x10u  /* more than 24 bits a pixel: GlobeWarp moves 3-byte groups; the
                                             other calls move pixelSize bytes */
#define GLOBEWARP_WARN_NO_PIXELS 0x20u    /* an empty picture: nothing is warped */

/* What GlobeWarpInspect tells of a file. Sizes are in bytes. The caller sets
 * structSize to sizeof(GlobeWarpPictureFacts) before the call; a later
 * version of the library that adds fields fills only as many bytes as that
 * says. */
typedef struct GlobeWarpPictureFacts {
    uint32_t structSize;    /* set by the caller: the bytes of the record it passes */
    int32_t width;          /* |biWidth| */
    int32_t height;         /* |biHeight| */
    int32_t bitCount;       /* biBitCount */
    int32_t topDown;        /* 1 when the top row is stored first (biHeight < 0), else 0 */
    uint32_t compression;   /* biCompression, as stored */
    uint32_t pixelOffset;   /* bfOffBits: where the pixel block starts */
    int32_t refusal;        /* why the calls refuse it (GLOBEWARP_HEADERS_SHORT ...), or GLOBEWARP_ACCEPTED */
    int64_t rowStride;      /* one stored row, padding included */
    int64_t pixelBlockSize; /* rowStride * height (INT64_MAX for a claim past it) */
    int64_t fileSizeNeeded; /* pixelOffset + pixelBlockSize: the shortest file that holds the pixels
                               (INT64_MAX for a claim past it) */
    int64_t outputSize;     /* the length of the file the calls write for it */
    uint32_t warnings;      /* GLOBEWARP_WARN_* flags */
    int32_t pixelSize;      /* the bytes the quiet calls move as one pixel: 3, or biBitCount / 8 for 32 to
                               128 bits in whole bytes (GlobeWarp always moves 3) */
} GlobeWarpPictureFacts;

/* A record ready to pass: GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT; */
#define GLOBEWARP_PICTURE_FACTS_INIT {sizeof(GlobeWarpPictureFacts), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}

/* The length to pass for a stream whose end is not known yet. */
#define GLOBEWARP_UNKNOWN_LENGTH UINT64_MAX

/* Reads a BMP file's headers from its first headSize bytes at head and tells
 * what the calls would do with a file of fileLength bytes that starts so
 * (GLOBEWARP_UNKNOWN_LENGTH: a stream, checked as if long enough). head holds
 * at least 54 bytes, or the whole file when it is shorter; it is only read.
 * Fills *facts, up to its structSize bytes (every field that the bytes give;
 * sizes are those the headers claim, even for a file the calls refuse) and
 * returns the status the file calls would return: GLOBEWARP_OK,
 * GLOBEWARP_INPUT_READ (refusal GLOBEWARP_HEADERS_SHORT or
 * GLOBEWARP_PIXELS_SHORT) or GLOBEWARP_UNSUPPORTED (the other refusals).
 * GLOBEWARP_INVALID_ARGUMENT for a null head or facts, a structSize below
 * that of this first version of the record (72 bytes), or fewer than 54
 * bytes of a longer file. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpInspect(const void* head, size_t headSize, uint64_t fileLength,
                                                              GlobeWarpPictureFacts* facts);

/* GlobeWarp without its line: reads the BMP file at inputPath, warps it and
 * writes it to outputPath by the same rules, printing nothing, but that a
 * picture of wide pixels is warped as GlobeWarpBitmap warps it (whole
 * pixels, every byte before the pixel block kept). The paths are
 * as the system names files: on Linux bytes, whatever their encoding (any
 * name the kernel accepts); on Windows UTF-8, opened by its UTF-16 form,
 * and a name with an unpaired surrogate, which Windows takes, as WTF-8: that
 * surrogate in its three-byte form (ED A0 80 for U+D800). Other text (among
 * it two such forms that make a pair, which is written in four bytes) names
 * no file, errno EILSEQ. Both are owned by the
 * caller and only read. Returns GLOBEWARP_OK or the status that names the
 * cause (GLOBEWARP_INVALID_ARGUMENT for a null path); where the system
 * refused something (an open, a write), errno is left as it set it then,
 * else 0: strerror(errno) says "No space left on device". */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpFile(const char* inputPath, const char* outputPath);

/* Writes size bytes (a picture the caller holds, warped or not) to
 * outputPath by the route the file calls write their outputs: the path ends
 * up holding what it held before or every one of the new bytes, never a
 * part; the file keeps its mode, owner, links and attributes; a link or name
 * swapped in meanwhile is not written through. outputPath as for
 * GlobeWarpFile. GLOBEWARP_OK, GLOBEWARP_OUTPUT_OPEN, GLOBEWARP_OUTPUT_WRITE
 * (errno as the system set it), or GLOBEWARP_INVALID_ARGUMENT for a null
 * path, or null bytes with a size above 0.
 *
 * Where the output could not be opened or kept, errno names the reason as
 * the system would: EISDIR for a directory, ENOENT for an empty path or a
 * missing directory, EEXIST where a file appeared at a name that held none
 * while the bytes were written (it is kept), and EBUSY where another writer
 * replaced or removed the output meanwhile (what it left is kept). A file
 * written in place over its old bytes (one with other hard links, say) is
 * written only where its room is sure first: on a full disk, or where the
 * file system cannot tell, GLOBEWARP_OUTPUT_WRITE with ENOSPC or EOPNOTSUPP,
 * and the old bytes as they were. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpWriteFile(const char* outputPath, const void* bytes,
                                                                size_t size);

/* Makes an output's bytes, for GlobeWarpWriteFileWith: fills all of block,
 * size bytes, and returns GLOBEWARP_OK; any other status gives the write up. */
typedef int32_t(GLOBEWARP_CALL* GlobeWarpFill)(void* context, uint8_t* block, size_t size);

/* For the flags of GlobeWarpWriteFileWith: the output is made only where no
 * file has its name (a symbolic link there counts, as for O_EXCL): checked
 * before fill is called, and again as the file is put in place, so that a
 * file that appears at the name meanwhile is kept. */
#define GLOBEWARP_WRITE_NO_REPLACE 0x1u

/* GlobeWarpWriteFile for a caller that makes the bytes itself: the route is
 * decided first, then fill is called once, on the calling thread, with one
 * writable block of exactly size bytes to fill, and the bytes it leaves
 * there are written by the route (same outcomes, same errno). The block is
 * the library's, valid only while fill runs, and holds nothing defined
 * before it: where the output is a new file (a new output, or a file to be
 * replaced) that no other user may write, it is that file's own memory once
 * its blocks are reserved, so the bytes are never copied; elsewhere (a new
 * file that is another user's or that its group or others may write, which
 * could be cut under the mapping; a file written in place, a FIFO, a device)
 * a block of memory, written once fill returns. fill may hand parts
 * of the block to threads of its own, which must be done with it before it
 * returns; the library creates none and takes no lock. For size 0, fill is
 * called with a block of no bytes.
 *
 * fill returning anything but GLOBEWARP_OK gives up: the call returns that
 * status where it is one of the causes above, else GLOBEWARP_OUTPUT_WRITE;
 * nothing is written at outputPath and nothing left beside it, errno as fill
 * left it (ECANCELED where it left 0). flags: 0 or
 * GLOBEWARP_WRITE_NO_REPLACE, under which a name that holds a file is refused before fill is called
 * (GLOBEWARP_OUTPUT_OPEN, errno EEXIST, nothing touched), and a file that
 * appears there before the commit is kept (GLOBEWARP_OUTPUT_OPEN, EEXIST).
 * GLOBEWARP_INVALID_ARGUMENT (EINVAL) for a null path or fill, or another
 * flag; GLOBEWARP_NO_MEMORY where the block cannot be had. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpWriteFileWith(const char* outputPath, size_t size,
                                                                    uint32_t flags, GlobeWarpFill fill,
                                                                    void* context);

/* For the flags of GlobeWarpWriteFileInParts: a symbolic link at the name is
 * refused (GLOBEWARP_OUTPUT_OPEN, errno ELOOP), never written through, as
 * for a name met in a walk of a directory that another user may change. */
#define GLOBEWARP_WRITE_NO_FOLLOW 0x2u

/* An output being made in parts: the library's, valid only while the fill
 * that it is given to runs. */
typedef struct GlobeWarpParts GlobeWarpParts;

/* Makes an output's bytes in parts, for GlobeWarpWriteFileInParts: writes
 * every byte of [0, size) once, by GlobeWarpWritePart, on this thread or on
 * threads of its own that are done before it returns, and returns
 * GLOBEWARP_OK; any other status gives the write up. */
typedef int32_t(GLOBEWARP_CALL* GlobeWarpFillParts)(void* context, GlobeWarpParts* parts, size_t size);

/* Writes size bytes at offset of the output being made. Parts that do not
 * overlap may be written from several threads at once; the library takes
 * no lock. GLOBEWARP_OK; GLOBEWARP_OUTPUT_WRITE where the system refused
 * (errno: ENOSPC for a full disk), which gives the whole write up;
 * GLOBEWARP_INVALID_ARGUMENT for a null parts, null bytes with a size above
 * 0, or a part that does not lie within the output. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpWritePart(GlobeWarpParts* parts, size_t offset,
                                                                const void* bytes, size_t size);

/* GlobeWarpWriteFileWith for a caller that makes the bytes in parts, at once
 * on threads of its own, and would not hold them all: the same route and
 * outcomes, but that fill is given parts to write rather than a block.
 * Where the output is a new file, each part is written into it as it comes,
 * and a full disk is an error (ENOSPC), never a signal; elsewhere (a file
 * written in place, a FIFO, a device) the parts are gathered in memory and
 * written once fill returns, so that a failure leaves the file as it was.
 * Parts that fall short of size bytes: GLOBEWARP_INVALID_ARGUMENT (EINVAL),
 * nothing written; parts that overlap are counted as they come, and bytes
 * that none of them wrote are zeros. flags: 0, GLOBEWARP_WRITE_NO_REPLACE,
 * GLOBEWARP_WRITE_NO_FOLLOW, or both. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpWriteFileInParts(const char* outputPath, size_t size,
                                                                       uint32_t flags, GlobeWarpFillParts fill,
                                                                       void* context);

#if !defined(_WIN32)
/* GlobeWarpWriteFileInParts for the output `name`, one name (no '/'), in
 * the directory open at the descriptor `directory` (AT_FDCWD: the current
 * one), as openat takes them: the directory is never looked up by a name
 * again, so that a walk of a tree another user may change writes only where
 * it holds. POSIX systems only. GLOBEWARP_INVALID_ARGUMENT (EINVAL) for a
 * name with a slash; GLOBEWARP_OUTPUT_OPEN (EBADF) for a descriptor that is
 * not open. */
GLOBEWARP_API GlobeWarpStatus GLOBEWARP_CALL GlobeWarpWriteFileInPartsAt(int directory, const char* name, size_t size,
                                                                         uint32_t flags, GlobeWarpFillParts fill,
                                                                         void* context);
#endif

/* The text of a status: for the causes GlobeWarp also reports, its message
 * line without the line feed; for GLOBEWARP_SUCCESS and GLOBEWARP_FAILURE,
 * what GlobeWarp's result means. Never null; static storage, not to be freed. */
GLOBEWARP_API const char* GLOBEWARP_CALL GlobeWarpStatusText(int32_t status);

/* The loaded library's version, "1.0.0.1"; compare GLOBEWARP_VERSION_STRING,
 * the version of the header a program was built with. Static storage. */
GLOBEWARP_API const char* GLOBEWARP_CALL GlobeWarpVersionString(void);

#ifdef __cplusplus
}
#endif

/* The record's layout is part of the ABI: the same on every processor and
 * under any enum or packing option. */
#if defined(__cplusplus)
static_assert(sizeof(GlobeWarpStatus) == 4, "GlobeWarpStatus is 32 bits");
static_assert(sizeof(GlobeWarpPictureFacts) == 72, "GlobeWarpPictureFacts is 72 bytes");
#else
_Static_assert(sizeof(GlobeWarpStatus) == 4, "GlobeWarpStatus is 32 bits");
_Static_assert(sizeof(GlobeWarpPictureFacts) == 72, "GlobeWarpPictureFacts is 72 bytes");
#endif

#endif /* GLOBEWARP_GLOBE_WARP_H */
