/*
 * Checks the conversion of 16-bit path strings to UTF-8, byte for byte. A parameterized test runs
 * well-formed paths through NarrowPath and compares the bytes; a separate test covers null and
 * broken surrogates, where the result must be an empty optional.
 */
#include "core/narrow_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NarrowCase {
    const char* name;
    std::u16string wide;
    std::string narrow;
    friend void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }
};

class NarrowPathTest : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowPathTest, GivesTheSystemsNarrowForm) {
    const std::u16string& wide = GetParam().wide;
    // Copied unit by unit, since GlobeWarpChar need not be the same type as char16_t.
    const std::basic_string<GlobeWarpChar> units(wide.begin(), wide.end());
    const std::optional<std::string> narrow = globewarp::NarrowPath(units.c_str());
    // Stops the test here on an empty optional, as dereferencing it below would be undefined.
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(*narrow, GetParam().narrow);
}

// An empty path gives an empty string, unlike null, which gives no value. In the last case the
// pair D83C DF0D is one character, U+1F30D, so two units become the four bytes f0 9f 8c 8d.
INSTANTIATE_TEST_SUITE_P(
    NarrowPath, NarrowPathTest,
    testing::Values(NarrowCase{"empty", u"", ""},
                    NarrowCase{"ascii", u"/tmp/in.bmp", "/tmp/in.bmp"},
                    NarrowCase{"two_byte_forms", u"caf\u00e9", "caf\xc3\xa9"},
                    // Three bytes for one unit: more than two bytes per unit of room.
                    NarrowCase{"three_byte_forms_only", u"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
                    NarrowCase{"surrogate_pair", u"\U0001F30D.bmp", "\xf0\x9f\x8c\x8d.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// No name rather than a stand-in character, which would name another file.
TEST(NarrowPath, NullOrUnpairedSurrogateGivesNoName) {
    EXPECT_FALSE(globewarp::NarrowPath(nullptr).has_value());
    for (const std::u16string& wide : {std::u16string{u'a', char16_t(0xD83C), u'b'}, std::u16string{char16_t(0xDF0D), u'x'},
                                       std::u16string{u'x', char16_t(0xD800)},
                                       std::u16string{char16_t(0xDC00), char16_t(0xD800)}}) {
        const std::basic_string<GlobeWarpChar> units(wide.begin(), wide.end());
        EXPECT_FALSE(globewarp::NarrowPath(units.c_str()).has_value()) << wide.size();
    }
}

} // namespace
