/*
 * Covers the text helpers: query-string decoding, the first-match query lookup, UTF-8-aware
 * cutting by bytes and by characters, HTTP date formatting and parsing, the clip preview, and the
 * last-received record.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/hint.h"

TEST(Text, QueryUnescape) {
    struct Case {
        const char* in;
        const char* want;  // nullptr: malformed
    };
    // A plus sign decodes to a space, %2F becomes a slash after decoding, and a percent sign not
    // followed by two hex digits makes the whole value malformed.
    const Case kCases[] = {
        {"my%20notes.txt", "my notes.txt"}, {"my+notes.txt", "my notes.txt"},
        {"100%.txt", nullptr},              {"%zz", nullptr},
        {"%E9%9D%92", "青"},                 {"a%2Fb", "a/b"},
        {"trailing%2", nullptr},            {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        auto got = queryUnescape(c.in);
        if (!c.want) EXPECT_FALSE(got.has_value());
        else EXPECT_EQ(got.value_or("<none>"), c.want);
    }
}

TEST(Text, QueryValueTakesFirst) {
    EXPECT_EQ(queryValue("a=1&name=IMG_1.heic&name=x", "name").value_or(""), "IMG_1.heic");
    EXPECT_EQ(queryValue("name=a+b%21", "name").value_or(""), "a b!");
    EXPECT_FALSE(queryValue("other=1", "name").has_value());
}

TEST(Text, Utf8Cuts) {
    std::string s = "ab青禾";  // 2 + 3 + 3 bytes
    // A 4-byte limit would split the first three-byte character, so that character is dropped
    // whole; 5 bytes fits it exactly.
    EXPECT_EQ(utf8PrefixBytes(s, 4), "ab");
    EXPECT_EQ(utf8PrefixBytes(s, 5), "ab青");
    EXPECT_EQ(utf8PrefixChars(s, 3), "ab青");
    EXPECT_EQ(utf8Length(s), 4u);
}

TEST(Text, HttpDateRoundTrip) {
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Dates map to seconds since the Unix epoch, and httpDate(0) is the epoch itself.
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT").value_or(-1), 784111777);
    EXPECT_FALSE(parseHttpDate("yesterday").has_value());
}

TEST(ClipPreview, CountsCharactersNotBytes) {
    std::string forty, forty_one;
    for (int i = 0; i < 40; ++i) forty += "字";
    forty_one = forty + "尾";
    // Surrounding spaces and newlines are trimmed before the length is measured.
    EXPECT_EQ(clipPreview("  hello \n"), "hello");
    EXPECT_EQ(clipPreview(forty), forty);
    // Forty characters (120 bytes) fit, but the forty-first goes over the limit, so the text is
    // cut to forty characters and an ellipsis is added.
    EXPECT_EQ(clipPreview(forty_one), forty + "…");
}

TEST(LastReceived, OnlyTextKeepsBody) {
    setLastReceived("/r/text/a.txt", "a.txt", "text", "hello");
    EXPECT_EQ(getLastReceived().Body, "hello");
    // For a type other than text, the body passed in is not kept.
    setLastReceived("/r/image/b.jpg", "b.jpg", "image", "\xFF\xD8\xFF");
    auto last = getLastReceived();
    EXPECT_EQ(last.Name, "b.jpg");
    EXPECT_EQ(last.Type, "image");
    EXPECT_EQ(last.Body, "");
}
