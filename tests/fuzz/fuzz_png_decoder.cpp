// Fuzz target: the PNG decoder on any input, then the decoded picture written
// as PNG (which must give the same pixels back) and as BMP. Built with
// libFuzzer under clang, or with replay_main.cpp to run a corpus.

#include "picture_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    picture_fuzz::CheckDecoder(globewarp_formats::DecodePng, globewarp_formats::Format::Png, data, size);
    return 0;
}
