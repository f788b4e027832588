// Fuzz target: the JPEG decoder on any input, then the decoded picture written
// as JPEG and as BMP and read back. Built with libFuzzer under clang, or with
// replay_main.cpp to run a corpus.

#include "picture_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    picture_fuzz::CheckDecoder(globewarp_formats::DecodeJpeg, globewarp_formats::Format::Jpeg, data, size);
    return 0;
}
