/*
 * Creates files in a scratch directory and checks which one a typed name leads to. The extension
 * may be left out and letter case may differ, but a file spelled exactly as typed wins. Results
 * are compared as paths in one test and as file identities in the other.
 */
#include "objfile/object_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "objfile/file_access.hpp"
#include "support/platform.hpp"
#include "support/scratch.hpp"

using objfile::find_object_file;

TEST(ObjectFiles, FoundIgnoringCaseNameAsTypedFirst) {
    SKIP_ON_WINDOWS("file names ignore letter case there by themselves: the name as typed is found");
    testsupport::ScratchDir dir;
    auto touch = [&](const std::string& name) { std::ofstream(dir.file(name)) << "x"; };
    std::string d = dir.path().string() + "/";

    EXPECT_FALSE(find_object_file(d + "oval"));
    touch("oval.3do");
    EXPECT_EQ(find_object_file(d + "oval"), d + "oval.3do");
    EXPECT_EQ(find_object_file(d + "OVAL.3DO"), d + "oval.3do");
    touch("OVAL.3DO");
    // Both spellings exist from here on: the bare name leads to OVAL.3DO, the full name to its
    // exact match.
    EXPECT_EQ(find_object_file(d + "oval"), d + "OVAL.3DO");
    EXPECT_EQ(find_object_file(d + "oval.3do"), d + "oval.3do");
    touch("ring.3dox");
    EXPECT_EQ(find_object_file(d + "ring.3dox"), d + "ring.3dox");
    EXPECT_FALSE(find_object_file(d + "ring"));
}

// Whatever the letter case of the typed name, it leads to the one file.
TEST(ObjectFiles, AnyLetterCaseLeadsToTheFile) {
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("Oval.3do")) << "x";
    std::string d = dir.path().string() + "/";
    auto file = objfile::identity_of(d + "Oval.3do");
    ASSERT_TRUE(file);
    for (const char* typed : {"oval", "OVAL", "oVaL.3Do", "Oval.3do"}) {
        auto found = find_object_file(d + typed);
        ASSERT_TRUE(found) << typed;
        // The path found may be spelled unlike the directory entry where the system ignores case,
        // so identities are compared.
        EXPECT_EQ(objfile::identity_of(*found), file) << typed;
    }
    EXPECT_FALSE(find_object_file(d + "ovals"));
}
