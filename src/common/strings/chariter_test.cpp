#include "strings/chariter.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

static_assert(std::is_same_v<ustring::char_iterator, char_iterator>, "the text names its iterator");

namespace {

std::vector<uint32_t> taken(const ustring& s) {
    std::vector<uint32_t> out;
    char_iterator it = char_iterator::begin(s);
    for (int i = 0; i < 16; ++i) {
        uint32_t c = it.take();
        out.push_back(c);
        if (c == char_iterator::no_char && it == char_iterator::end(s)) break;
    }
    return out;
}

TEST(CharIterator, MultiByteTextStepsBySequences) {
    ustring e("\xC3\xA9");
    ASSERT_EQ(e.utfkind(), 1);
    char_iterator it = char_iterator::begin(e);
    EXPECT_EQ(it.current(), 0xE9u);
    EXPECT_EQ(it.advance(), char_iterator::no_char);
    EXPECT_TRUE(it == char_iterator::end(e));

    ustring smile("\xF0\x9F\x98\x80z");
    char_iterator s = char_iterator::begin(smile);
    EXPECT_EQ(s.current(), 0x1F600u);
    EXPECT_EQ(s.take(), 0x1F600u);
    EXPECT_EQ(s.position() - smile.c_str(), 4);
    EXPECT_EQ(s.take(), uint32_t{'z'});
}

TEST(CharIterator, PlainAndForeignTextsStepByBytes) {
    ustring bytes("\xC3\xA9\xFF");  // not valid UTF-8: kind 2
    ASSERT_EQ(bytes.utfkind(), 2);
    EXPECT_EQ(taken(bytes), (std::vector<uint32_t>{0xC3, 0xA9, 0xFF, char_iterator::no_char}));
    EXPECT_EQ(taken(ustring("ab")), (std::vector<uint32_t>{'a', 'b', char_iterator::no_char}));
    EXPECT_EQ(taken(ustring()), (std::vector<uint32_t>{char_iterator::no_char}));
}

TEST(CharIterator, CopiesStepIndependently) {
    ustring s("a\xC3\xA9" "b");
    char_iterator a = char_iterator::begin(s);
    char_iterator b;
    b = a;
    EXPECT_EQ(a.advance(), 0xE9u);
    EXPECT_EQ(b.current(), uint32_t{'a'});
    EXPECT_EQ(a.advance(), uint32_t{'b'});
    EXPECT_EQ(b.take(), uint32_t{'a'});
    EXPECT_TRUE(a != b);
}

}  // namespace
