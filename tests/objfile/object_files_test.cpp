#include "objfile/object_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch.hpp"

using objfile::find_object_file;

TEST(ObjectFiles, FoundIgnoringCaseNameAsTypedFirst) {
    testsupport::ScratchDir dir;
    auto touch = [&](const std::string& name) { std::ofstream(dir.file(name)) << "x"; };
    std::string d = dir.path().string() + "/";

    EXPECT_FALSE(find_object_file(d + "oval"));
    touch("oval.3do");
    EXPECT_EQ(find_object_file(d + "oval"), d + "oval.3do");
    EXPECT_EQ(find_object_file(d + "OVAL.3DO"), d + "oval.3do");
    touch("OVAL.3DO");
    EXPECT_EQ(find_object_file(d + "oval"), d + "OVAL.3DO");
    EXPECT_EQ(find_object_file(d + "oval.3do"), d + "oval.3do");
    touch("ring.3dox");
    EXPECT_EQ(find_object_file(d + "ring.3dox"), d + "ring.3dox");
    EXPECT_FALSE(find_object_file(d + "ring"));
}
