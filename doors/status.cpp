// What each status means, and the loaded library's version.

#include "globewarp/globe_warp.h"

// Turns a status number into a fixed English sentence and hands out the version string. The
// sentences are string literals, so the caller never frees them, and they carry no line feed:
// PrintStatusLine adds it.
extern "C" const char* GlobeWarpStatusText(int32_t status) {
    switch (status) {
    case GLOBEWARP_SUCCESS: return "GlobeWarp succeeded: the warped picture was saved.";
    case GLOBEWARP_FAILURE: return "GlobeWarp failed; the line it printed names the cause.";
    // GlobeWarp's printed line never shows this text; PrintStatusLine puts its own in for
    // GLOBEWARP_OK.
    case GLOBEWARP_OK: return "Sphere effect applied.";
    case GLOBEWARP_INPUT_OPEN: return "Failed to open input file.";
    case GLOBEWARP_INPUT_READ: return "Failed to read input file.";
    case GLOBEWARP_UNSUPPORTED: return "Unsupported input file.";
    case GLOBEWARP_NO_MEMORY: return "Not enough memory.";
    case GLOBEWARP_OUTPUT_OPEN: return "Failed to open output file.";
    case GLOBEWARP_OUTPUT_WRITE: return "Failed to write output file.";
    case GLOBEWARP_BUFFER_TOO_SMALL: return "Output buffer too small.";
    case GLOBEWARP_INVALID_ARGUMENT: return "Invalid argument.";
    }
    // The parameter is a plain int32_t, so a number without a case still gets printable text, not
    // null.
    return "Unknown status.";
}

extern "C" const char* GlobeWarpVersionString(void) { return GLOBEWARP_VERSION_STRING; }
