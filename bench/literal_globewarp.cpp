// globewarp-literal INPUT OUTPUT: the command-line tool's job with the literal
// evaluation of the warp, for timing beside the fast one. ASCII paths only.

#include <cstdio>
#include <string>

#include "doors/file_calls.h"

namespace {

bool Widen(const char* text, std::u16string* wide) {
    for (; *text != 0; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
        wide->push_back(char16_t(*text));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::u16string input, output;
    if (argc != 3 || !Widen(argv[1], &input) || !Widen(argv[2], &output)) {
        std::fprintf(stderr, "usage: globewarp-literal INPUT OUTPUT   (ASCII paths)\n");
        return 2;
    }
    const int32_t status = globewarp::WarpAndReport(reinterpret_cast<const GlobeWarpChar*>(input.c_str()),
                                                    reinterpret_cast<const GlobeWarpChar*>(output.c_str()),
                                                    globewarp::WarpMethod::kLiteral);
    return status == GLOBEWARP_SUCCESS ? 0 : 1;
}
