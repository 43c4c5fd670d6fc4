/*
 * Pins down the JSON writer and lenient reader. The writer side covers escaping, UTF-8 repair, key
 * order, number formats and the indented layout. The reader side covers case-insensitive lookups
 * where the later duplicate wins and a member of the wrong type keeps the fallback.
 */
#include "core/json_rules.h"

#include <gtest/gtest.h>

TEST(JsonMarshal, WriterRules) {
    struct Case {
        const char* name;
        Json in;
        const char* want;
    };
    const Case kCases[] = {
        {"html characters escaped", Json("a<b>&c"), R"("a\u003cb\u003e\u0026c")"},
        {"line separators escaped", Json("x\xE2\x80\xA8y\xE2\x80\xA9z"), R"("x\u2028y\u2029z")"},
        {"invalid utf-8 replaced", Json(std::string("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\""},
        {"truncated sequence replaced", Json(std::string("\xE4\xB8")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"controls", Json(std::string("\n\t\x01\"\\")), R"("\n\t\u0001\"\\")"},
        {"chinese kept", Json("青禾"), "\"青禾\""},
        {"null", Json(nullptr), "null"},
        {"empty list", Json::array(), "[]"},
        {"numbers", Json::array({1, -2, 3000000000LL}), "[1,-2,3000000000]"},
        {"record order kept", Json::object({{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})"},
        {"nan fails", Json(std::nan("")), R"({"ok":false})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonMarshal(c.in), c.want);
    }
}

TEST(JsonMarshal, TablesSortByByteOrder) {
    // Byte order puts B (0x42) before a (0x61); the lone byte 0xE9 is not valid UTF-8, sorts after
    // the ASCII keys and is written as U+FFFD.
    Json t = jsonTable({{"b", 1}, {"B", 2}, {"a", 3}, {"\xE9", 4}});
    EXPECT_EQ(jsonMarshal(t), "{\"B\":2,\"a\":3,\"b\":1,\"\xEF\xBF\xBD\":4}");
}

TEST(JsonMarshal, IndentedForm) {
    Json j = Json::object();
    j["a"] = 1;
    j["list"] = Json::array({Json::object({{"x", "y"}})});
    j["empty"] = Json::object();
    j["none"] = nullptr;
    // An empty object stays {} on one line, while each non-empty container opens a new level
    // indented two more spaces.
    EXPECT_EQ(jsonMarshalIndent(j),
              "{\n  \"a\": 1,\n  \"list\": [\n    {\n      \"x\": \"y\"\n    }\n  ],\n"
              "  \"empty\": {},\n  \"none\": null\n}");
}

TEST(JsonReader, Lenient) {
    auto doc = jsonParse(R"({"Name":"first","extra":1,"NAME":"second","Flag":true,"n":"7"})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(jsonString(*doc, "name"), "second");  // later duplicate wins, case ignored
    EXPECT_TRUE(jsonBool(*doc, "flag"));
    // "7" is a string, so jsonInt ignores it rather than converting it.
    EXPECT_EQ(jsonInt(*doc, "n", -1), -1);          // wrong type keeps the fallback
    EXPECT_EQ(jsonString(*doc, "missing", "dflt"), "dflt");
    EXPECT_FALSE(jsonParse("{\"a\":1").has_value());
    EXPECT_FALSE(jsonParse("").has_value());
    // Asking a non-object for a member gives nullptr instead of throwing.
    EXPECT_EQ(jsonMember(Json::array(), "a"), nullptr);
}
