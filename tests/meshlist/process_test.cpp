// The real program: exit status, standard output and standard error, and
// standard output that cannot be written.
#include <gtest/gtest.h>

#include "run_listing.hpp"
#include "support/program.hpp"

using listingtest::failure_text;
using testsupport::Outcome;
using objbuild::ObjBuilder;

namespace {

const std::string program = MESHTOOLS_BINARY_DIR "/meshlist/meshlist";

Outcome run_listing(const std::vector<std::string>& args, const std::string& out_path = {}) {
    testsupport::Launch how;
    how.out_path = out_path;
    return testsupport::run_program(program, args, how);
}

class Program : public testing::Test {
protected:
    testsupport::ScratchDir dir;
    std::string object = dir.file("object.3do");
};

TEST_F(Program, ListsAndEndsWithStatusZero) {
    ObjBuilder().tdo("CAR").vertex(0, 0, 0).record(1, {5, 0, 0}).record(15, {1, 2, 3, 4, 5, 6, -1}).write(object);
    auto o = run_listing({object});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)\n[    36] Type 15 position=(1,2,3) orientation=(4,5,6) CAR");
    EXPECT_EQ(o.err, "");
}

TEST_F(Program, FailureKeepsTheListingBeforeTheMessage) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).word(0x7F00002A).write(object);
    auto o = run_listing({object});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)");
    EXPECT_EQ(o.err, failure_text("Expected 0x80, type = 0x2A\n"));
}

TEST_F(Program, UsageNamesTheProgramAsStarted) {
    auto o = run_listing({});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, failure_text("Usage: " + program + " 3dofile\n"));
}

TEST_F(Program, FullStandardOutputIsAFailure) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).write(object);
    auto o = run_listing({object}, "/dev/full");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, failure_text("Couldn't write the listing\n"));
}

}  // namespace
