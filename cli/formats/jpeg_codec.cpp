// JPEG files through libjpeg (Debian's libjpeg-turbo).
//
// libjpeg reports an error through error_exit, which here jumps back to the
// setjmp of the function that called it. As for PNG, the functions that set
// one take plain records alone, hold no local object with a destructor and
// change no local after the setjmp; C++ objects belong to their callers.

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "formats/formats_internal.h"
#include "formats/picture_formats.h"

namespace globewarp_formats {
namespace {

// A progressive file may hold any number of scans, each a pass over the whole
// picture: a small file could keep the decoder busy for hours.
constexpr int kMostScans = 1000;
constexpr std::size_t kMostMarkerPayload = 65533; // a marker's 16-bit length, less its own two bytes
const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct JpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpBack(JpegErrors* errors) { std::longjmp(errors->jump, 1); }

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    JumpBack(errors);
}

// Warnings are libjpeg's repairs, and its picture is kept, but for one: the
// data ending early, where what it would give is the picture's rest in grey.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnJpegError(cinfo);
}

void OnJpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMostScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        CopyMessage(errors->message, sizeof errors->message, "more than 1000 scans");
        JumpBack(errors);
    }
}

void SetUpErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.message[0] = '\0';
}

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    bool created;
    const uint8_t* data;
    unsigned long size;
    long maxMemory;
    JOCTET* icc; // malloc'ed by libjpeg
    unsigned int iccLength;
};

// Reads the markers up to the first scan, the ICC profile's APP2 segments
// and EXIF's APP1 among them.
bool ReadJpegHeader(JpegReader* r) {
    r->cinfo.err = &r->errors.manager;
    if (setjmp(r->errors.jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    // Whole-picture buffers (a progressive file's) past this fail rather than
    // grow beyond the limit; libjpeg's own small blocks are not counted.
    r->cinfo.mem->max_memory_to_use = r->maxMemory;
    r->progress.progress_monitor = OnJpegProgress;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, r->data, r->size);
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    if (!jpeg_read_icc_profile(&r->cinfo, &r->icc, &r->iccLength)) r->icc = nullptr;
    return true;
}

// Decodes the rows, bottom row first, in grey or blue, green, red.
bool ReadJpegPixels(JpegReader* r, uint8_t* pixels, int64_t stride, bool grey) {
    if (setjmp(r->errors.jump)) return false;
    r->cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    r->cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&r->cinfo);
    if (r->cinfo.output_width != r->cinfo.image_width || r->cinfo.output_height != r->cinfo.image_height ||
        r->cinfo.output_components != (grey ? 1 : 3))
        ERREXIT(&r->cinfo, JERR_BAD_DROP_SAMPLING); // never, with scaling and quantizing off
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        JSAMPROW row = pixels + int64_t(r->cinfo.output_height - 1 - r->cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&r->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r->cinfo);
    return true;
}

struct JpegReadGuard {
    JpegReader* reader;
    ~JpegReadGuard() {
        if (reader->created) jpeg_destroy_decompress(&reader->cinfo);
        std::free(reader->icc);
    }
};

std::string JpegError(const JpegErrors& errors) {
    return std::string("not a readable JPEG file: ") + errors.message;
}

// Whether the file has an ICC profile's segment, whole or not.
bool HasIccSegment(const JpegReader& r) {
    static const uint8_t kIccHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    for (jpeg_saved_marker_ptr m = r.cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof kIccHeader &&
            std::memcmp(m->data, kIccHeader, sizeof kIccHeader) == 0)
            return true;
    return false;
}

// Copies what the picture keeps; returns a warning for a profile whose
// segments libjpeg could not put together.
std::string CopyJpegMetadata(const JpegReader& r, Picture& picture) {
    std::string warning;
    if (r.icc != nullptr) picture.icc.assign(r.icc, r.icc + r.iccLength);
    else if (HasIccSegment(r)) warning = "JPEG: the ICC profile's segments could not be put together and it was left out";
    for (jpeg_saved_marker_ptr m = r.cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExifHeader &&
            std::memcmp(m->data, kExifHeader, sizeof kExifHeader) == 0) {
            picture.exif.assign(m->data + sizeof kExifHeader, m->data + m->data_length);
            picture.orientation = ExifOrientation(picture.exif);
            break;
        }
    }
    if (r.cinfo.saw_JFIF_marker && r.cinfo.X_density > 0 && r.cinfo.Y_density > 0) {
        const ResolutionUnit unit = r.cinfo.density_unit == 1   ? ResolutionUnit::PerInch
                                    : r.cinfo.density_unit == 2 ? ResolutionUnit::PerCentimetre
                                                                : ResolutionUnit::None;
        picture.resolution = {r.cinfo.X_density, r.cinfo.Y_density, unit};
    }
    return warning;
}

// The picture its header step found, and what libjpeg holds meanwhile: a
// file of more than one scan (progressive, or its components apart) has its
// whole picture's coefficients buffered, 64 of 2 bytes a block.
PictureShape ShapeOf(const JpegReader& r, int32_t channels) {
    const jpeg_decompress_struct& c = r.cinfo;
    PictureShape shape;
    shape.width = int32_t(c.image_width);
    shape.height = int32_t(c.image_height);
    shape.channels = channels;
    shape.bytesPerSample = 1;
    shape.profileBytes = r.icc != nullptr ? r.iccLength : 0;
    if (c.progressive_mode || c.comps_in_scan < c.num_components) {
        for (int i = 0; i < c.num_components; ++i) {
            const jpeg_component_info& component = c.comp_info[i];
            const uint64_t rows = (uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                                  component.v_samp_factor * component.v_samp_factor;
            shape.decoderBytes += uint64_t(component.width_in_blocks) * rows * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    return shape;
}

Result DecodeJpegUnguarded(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    if (size > ULONG_MAX) return Failed("the JPEG file is too large");
    auto reader = std::make_unique<JpegReader>();
    std::memset(static_cast<void*>(reader.get()), 0, sizeof(JpegReader));
    SetUpErrors(reader->errors);
    reader->data = data;
    reader->size = static_cast<unsigned long>(size);
    reader->maxMemory = long(std::min<int64_t>(limits.maxPixelBytes, LONG_MAX));
    JpegReadGuard guard{reader.get()};
    if (!ReadJpegHeader(reader.get())) return Failed(JpegError(reader->errors));

    const jpeg_decompress_struct& c = reader->cinfo;
    if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK)
        return Failed("the JPEG file is in CMYK, which is not converted: give it in RGB or grey");
    const bool grey = c.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && c.num_components != 3)
        return Failed("the JPEG file has " + std::to_string(c.num_components) + " colour components, not 1 or 3");
    const int32_t channels = grey ? 1 : 3;
    const std::string over = OverLimits(c.image_width, c.image_height, channels, 1, limits);
    if (!over.empty()) return Failed(over);
    const std::string refused = CheckShape(limits, ShapeOf(*reader, channels));
    if (!refused.empty()) return Failed(refused);

    Picture decoded;
    ShapePicture(decoded, int32_t(c.image_width), int32_t(c.image_height), channels, 1);
    std::string warning = CopyJpegMetadata(*reader, decoded); // before the markers go with the decoder's image memory
    if (!ReadJpegPixels(reader.get(), decoded.pixels.data(), decoded.stride, grey)) {
        if (reader->errors.manager.msg_code == JERR_NO_BACKING_STORE)
            return Failed("decoding the JPEG file would take more memory than the limit of " +
                          std::to_string(limits.maxPixelBytes) + " bytes");
        return Failed(JpegError(reader->errors));
    }
    picture = std::move(decoded);
    return Succeeded(std::move(warning));
}

struct JpegWriter {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    jpeg_destination_mgr destination;
    bool created;
    std::vector<uint8_t>* file;
    JOCTET buffer[1 << 16];
    // What goes into the file, as plain values.
    const uint8_t* pixels;
    int64_t stride;
    JDIMENSION width, height;
    int channels, quality;
    bool fullChroma;
    JfifDensity density;
    const uint8_t* icc;
    unsigned int iccLength;
    const uint8_t* exif;
    unsigned int exifLength;
};

void StartDestination(j_compress_ptr cinfo) {
    auto* w = static_cast<JpegWriter*>(cinfo->client_data);
    w->destination.next_output_byte = w->buffer;
    w->destination.free_in_buffer = sizeof w->buffer;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* w = static_cast<JpegWriter*>(cinfo->client_data);
    if (!AppendBytes(w->file, w->buffer, sizeof w->buffer)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    StartDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* w = static_cast<JpegWriter*>(cinfo->client_data);
    if (!AppendBytes(w->file, w->buffer, sizeof w->buffer - w->destination.free_in_buffer))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

bool WriteJpeg(JpegWriter* w) {
    w->cinfo.err = &w->errors.manager;
    if (setjmp(w->errors.jump)) return false;
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    w->cinfo.client_data = w;
    w->destination.init_destination = StartDestination;
    w->destination.empty_output_buffer = EmptyDestination;
    w->destination.term_destination = TermDestination;
    w->cinfo.dest = &w->destination;
    w->cinfo.image_width = w->width;
    w->cinfo.image_height = w->height;
    w->cinfo.input_components = w->channels;
    w->cinfo.in_color_space = w->channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, w->quality, TRUE);
    if (w->fullChroma && w->channels == 3) {
        w->cinfo.comp_info[0].h_samp_factor = 1;
        w->cinfo.comp_info[0].v_samp_factor = 1;
    }
    w->cinfo.dct_method = JDCT_ISLOW;
    if (w->density.x > 0) {
        w->cinfo.density_unit = w->density.unit;
        w->cinfo.X_density = w->density.x;
        w->cinfo.Y_density = w->density.y;
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    if (w->exif != nullptr) {
        jpeg_write_m_header(&w->cinfo, JPEG_APP0 + 1, sizeof kExifHeader + w->exifLength);
        for (uint8_t b : kExifHeader) jpeg_write_m_byte(&w->cinfo, b);
        for (unsigned int i = 0; i < w->exifLength; ++i) jpeg_write_m_byte(&w->cinfo, w->exif[i]);
    }
    if (w->icc != nullptr) jpeg_write_icc_profile(&w->cinfo, w->icc, w->iccLength);
    while (w->cinfo.next_scanline < w->cinfo.image_height) {
        // libjpeg reads the rows it is given and never writes them.
        JSAMPROW row = const_cast<JSAMPROW>(w->pixels + int64_t(w->height - 1 - w->cinfo.next_scanline) * w->stride);
        jpeg_write_scanlines(&w->cinfo, &row, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    return true;
}

struct JpegWriteGuard {
    JpegWriter* writer;
    ~JpegWriteGuard() {
        if (writer->created) jpeg_destroy_compress(&writer->cinfo);
    }
};

// The metadata the file can carry; a warning for what it cannot.
std::string PlanJpegMetadata(const Picture& picture, JpegWriter& w) {
    std::string warning;
    if (!picture.icc.empty()) {
        // jpeg_write_icc_profile splits a profile into at most 255 segments.
        if (picture.icc.size() <= 255u * (kMostMarkerPayload - 14)) {
            w.icc = picture.icc.data();
            w.iccLength = static_cast<unsigned int>(picture.icc.size());
        } else {
            warning = "JPEG: the ICC profile is too large for a JPEG file and was left out";
        }
    }
    if (!picture.exif.empty()) {
        if (picture.exif.size() <= kMostMarkerPayload - sizeof kExifHeader) {
            w.exif = picture.exif.data();
            w.exifLength = static_cast<unsigned int>(picture.exif.size());
        } else {
            warning += (warning.empty() ? "" : "; ");
            warning += "JPEG: the EXIF data are too large for one APP1 segment and were left out";
        }
    }
    if (ResolutionWorthWriting(picture.resolution)) w.density = ToJfifDensity(picture.resolution);
    return warning;
}

Result EncodeJpegUnguarded(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file) {
    const std::string inconsistent = Inconsistent(picture);
    if (!inconsistent.empty()) return Failed(inconsistent);
    if (picture.width == 0 || picture.height == 0) return Failed("a JPEG file cannot hold an empty picture");
    if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION)
        return Failed("a JPEG file holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels a side");
    if (options.jpegQuality < 1 || options.jpegQuality > 100) return Failed("the JPEG quality is not 1 to 100");

    Picture converted;
    const bool asIs = IsEightBitOpaque(picture, true);
    if (!asIs) ToEightBitOpaque(picture, true, converted);
    const Picture& flat = asIs ? picture : converted;

    auto writer = std::make_unique<JpegWriter>();
    std::memset(static_cast<void*>(writer.get()), 0, sizeof(JpegWriter));
    SetUpErrors(writer->errors);
    std::vector<uint8_t> bytes;
    bytes.reserve(FileRoom(uint64_t(flat.stride) * uint64_t(flat.height)));
    writer->file = &bytes;
    writer->pixels = flat.pixels.data();
    writer->stride = flat.stride;
    writer->width = JDIMENSION(flat.width);
    writer->height = JDIMENSION(flat.height);
    writer->channels = flat.channels;
    writer->quality = options.jpegQuality;
    writer->fullChroma = options.jpegFullChroma;
    std::string warning = PlanJpegMetadata(picture, *writer);
    JpegWriteGuard guard{writer.get()};
    if (!WriteJpeg(writer.get())) return Failed(std::string("the JPEG file could not be made: ") + writer->errors.message);
    file = std::move(bytes);
    return Succeeded(std::move(warning));
}

} // namespace

Result DecodeJpeg(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    return NoThrow([&] { return DecodeJpegUnguarded(data, size, limits, picture); });
}

Result EncodeJpeg(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file) {
    return NoThrow([&] { return EncodeJpegUnguarded(picture, options, file); });
}

} // namespace globewarp_formats
