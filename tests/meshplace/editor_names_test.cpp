/*
 * Checks the text rules for names and numbers typed by the user: how a name is upper-cased and
 * cut, when two names count as equal, and which 32-bit value a field's text yields. The tests call
 * free functions on literals and share no state, so their order is free.
 */
#include "meshplace/track_names.hpp"

#include <gtest/gtest.h>

using namespace meshplace;

TEST(EditorNames, ObjectNameCutsOnlyObjectExtension) {
    struct Case { const char* typed; const char* name; };
    // With .3DO present the name ends at its first dot, so A.B.3DO gives A; without it the dot
    // stays.
    const Case cases[] = {{"tree.3do", "TREE"}, {"TREE.3DO", "TREE"}, {"tree", "TREE"},
                          {"tree.x", "TREE.X"}, {"A.B.3DO", "A"}, {"a.3dox", "A"}};
    for (const auto& c : cases) EXPECT_EQ(object_name(c.typed), c.name) << c.typed;
}

TEST(EditorNames, MatchOnEightCharactersIgnoringCase) {
    EXPECT_TRUE(names_match("TREE", "tree"));
    EXPECT_FALSE(names_match("TREE", "TREES"));
    EXPECT_FALSE(names_match("TREE", "TRE"));
    // The ninth character is ignored, while TREE and TREES differ at the fifth.
    EXPECT_TRUE(names_match("LONGNAME1", "LONGNAME"));
    EXPECT_FALSE(names_match("TREE.X", "TREE"));
    EXPECT_TRUE(names_match("", ""));
}

TEST(EditorNames, FieldValueReadsLikeAtolAndSaturates) {
    struct Case { const char* text; std::int32_t value; };
    // Reading stops at the first character that cannot continue the number, so a blank inside the
    // text ends it: " 5       100" is 5.
    const Case cases[] = {{"         100", 100}, {"12.5", 12}, {"-", 0}, {"+7", 7}, {"", 0},
                          {" 5       100", 5}, {"-2147483648", -2147483647 - 1}, {"2147483647", 2147483647},
                          {"999999999999", 2147483647}, {"-999999999999", -2147483647 - 1},
                          {"2147483648", 2147483647}, {"--5", 0}, {",3", 0}};
    for (const auto& c : cases) EXPECT_EQ(field_value(c.text), c.value) << '"' << c.text << '"';
}
