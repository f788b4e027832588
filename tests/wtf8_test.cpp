// The one codec of UTF-8 and WTF-8, which the library and the tool share
// (support/wtf8.h): what it takes and what it refuses, by a table; and that
// WTF-8 carries every UTF-16 text there and back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/wtf8.h"

namespace {

using globewarp_support::DecodeUtf8;
using globewarp_support::Surrogates;
using globewarp_support::WideOfWtf8;
using globewarp_support::Wtf8OfWide;

struct CodecCase {
    const char* name;
    std::string text;
    std::optional<std::vector<unsigned>> wtf16; // WideOfWtf8's code units; none: refused as WTF-8
    bool utf8;                                  // every sequence is UTF-8 (DecodeUtf8 without surrogates)
};

std::vector<unsigned> Units(const std::wstring& wide) { return std::vector<unsigned>(wide.begin(), wide.end()); }

const CodecCase kCases[] = {
    {"empty", "", std::vector<unsigned>{}, true},
    {"ascii", "a.bmp", std::vector<unsigned>{'a', '.', 'b', 'm', 'p'}, true},
    {"nul_inside", std::string("a\0b", 3), std::vector<unsigned>{'a', 0, 'b'}, true},
    {"two_bytes", "\xC3\xB6", std::vector<unsigned>{0xF6}, true},
    {"three_bytes", "\xE6\x97\xA5", std::vector<unsigned>{0x65E5}, true},
    {"four_bytes_a_pair", "\xF0\x9F\x8C\x8D", std::vector<unsigned>{0xD83C, 0xDF0D}, true},
    {"largest_of_each_length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
     std::vector<unsigned>{0x7F, 0x7FF, 0xFFFF, 0xDBFF, 0xDFFF}, true},
    {"smallest_of_each_length", std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10),
     std::vector<unsigned>{0, 0x80, 0x800, 0xD800, 0xDC00}, true},
    // Overlong forms: a shorter one exists.
    {"overlong_dot_in_two", "\xC0\xAE", std::nullopt, false},
    {"overlong_in_two_largest", "\xC1\xBF", std::nullopt, false},
    {"overlong_in_three", "\xE0\x80\xAF", std::nullopt, false},
    {"overlong_in_three_largest", "\xE0\x9F\xBF", std::nullopt, false},
    {"overlong_in_four", "\xF0\x80\x80\xAF", std::nullopt, false},
    {"overlong_in_four_largest", "\xF0\x8F\xBF\xBF", std::nullopt, false},
    // Cut short by the end of the text, or by a byte that continues nothing.
    {"truncated_two", "\xC3", std::nullopt, false},
    {"truncated_three", "a\xE6\x97", std::nullopt, false},
    {"truncated_four", "\xF0\x9F\x8C", std::nullopt, false},
    {"truncated_then_ascii", "\xE6\x97z", std::nullopt, false},
    {"stray_continuation", "a\x80z", std::nullopt, false},
    {"lead_then_lead", "\xC3\xC3\xB6", std::nullopt, false},
    // Past U+10FFFF, and lead bytes of no sequence.
    {"above_10ffff", "\xF4\x90\x80\x80", std::nullopt, false},
    {"lead_f5", "\xF5\x80\x80\x80", std::nullopt, false},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", std::nullopt, false},
    {"lead_ff", "\xFF", std::nullopt, false},
    // Surrogates: unpaired ones are WTF-8 (not UTF-8); a pair in two
    // three-byte forms is neither, WTF-8 writing it as four bytes.
    {"unpaired_high", "\xED\xA0\x80", std::vector<unsigned>{0xD800}, false},
    {"unpaired_low", "x\xED\xBF\xBFy", std::vector<unsigned>{'x', 0xDFFF, 'y'}, false},
    {"pair_as_two_forms", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt, false},
    {"low_then_high_is_no_pair", "\xED\xB0\x80\xED\xA0\x80", std::vector<unsigned>{0xDC00, 0xD800}, false},
    {"high_then_other_then_low", "\xED\xA0\x80-\xED\xB0\x80", std::vector<unsigned>{0xD800, '-', 0xDC00}, false},
    {"high_then_a_pair", "\xED\xA0\x80\xF0\x9F\x8C\x8D", std::vector<unsigned>{0xD800, 0xD83C, 0xDF0D}, false},
    {"largest_before_surrogates", "\xED\x9F\xBF", std::vector<unsigned>{0xD7FF}, true},
    {"smallest_after_surrogates", "\xEE\x80\x80", std::vector<unsigned>{0xE000}, true},
};

class Wtf8CodecTest : public testing::TestWithParam<CodecCase> {};

TEST_P(Wtf8CodecTest, TakesWhatIsWellFormedAndRefusesTheRest) {
    const CodecCase& c = GetParam();
    const std::optional<std::wstring> wide = WideOfWtf8(c.text);
    ASSERT_EQ(wide.has_value(), c.wtf16.has_value());
    if (wide) {
        EXPECT_EQ(Units(*wide), *c.wtf16);
        EXPECT_EQ(Wtf8OfWide(*wide), c.text) << "WTF-8 has one form of each text";
    }
    bool utf8 = true;
    for (std::size_t at = 0; at < c.text.size() && utf8;) {
        const std::size_t length = DecodeUtf8(c.text, at, Surrogates::kRefused).length;
        utf8 = length > 0;
        at += length;
    }
    EXPECT_EQ(utf8, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Cli, Wtf8CodecTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// The decoder never reads past the text it is given, at any place in it.
TEST(Wtf8Codec, ASequenceIsNeverReadPastTheTextsEnd) {
    const std::string text = "\xF0\x9F\x8C\x8D\xE6\x97\xA5\xC3\xB6";
    for (std::size_t end = 0; end <= text.size(); ++end) {
        const std::string_view cut(text.data(), end);
        for (std::size_t at = 0; at < end; ++at) {
            const std::size_t length = DecodeUtf8(cut, at, Surrogates::kUnpaired).length;
            EXPECT_LE(at + length, end) << at << " of " << end;
        }
    }
}

// Every sequence of UTF-16 code units, unpaired surrogates among them, has a
// WTF-8 form that gives it back.
TEST(Wtf8Codec, EveryUtf16TextGoesThereAndBack) {
    const std::vector<std::wstring> texts = {
        std::wstring(1, wchar_t(0xD800)),
        {wchar_t(0xDC00), wchar_t(0xD800)},
        {wchar_t(0xD83C), wchar_t(0xDF0D), wchar_t(0xD83C)},
        {L'a', wchar_t(0xDBFF), wchar_t(0xDFFF), wchar_t(0xDFFF), L'z'},
        {wchar_t(0x7F), wchar_t(0x80), wchar_t(0x7FF), wchar_t(0x800), wchar_t(0xFFFF)},
    };
    for (const std::wstring& text : texts) {
        const std::optional<std::wstring> back = WideOfWtf8(Wtf8OfWide(text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Units(*back), Units(text));
    }
}

} // namespace
