// The real program: exit status, standard output and standard error, and
// standard output that cannot be written.
#include <gtest/gtest.h>

#include "run_listing.hpp"
#include "spawn.hpp"

using listingtest::failure_text;
using listingtest::Outcome;
using objbuild::ObjBuilder;

namespace {

const std::string program = MESHTOOLS_BINARY_DIR "/meshlist/meshlist";

Outcome run_program(const std::vector<std::string>& args, const testsupport::ScratchDir& dir,
                    const std::string& out_path) {
    return listingtest::run_program(program, args, out_path, dir.file("stderr"));
}

class Program : public testing::Test {
protected:
    testsupport::ScratchDir dir;
    std::string object = dir.file("object.3do");
    std::string out_path = dir.file("stdout");
};

TEST_F(Program, ListsAndEndsWithStatusZero) {
    ObjBuilder().tdo("CAR").vertex(0, 0, 0).record(1, {5, 0, 0}).record(15, {1, 2, 3, 4, 5, 6, -1}).write(object);
    auto o = run_program({object}, dir, out_path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)\n[    36] Type 15 position=(1,2,3) orientation=(4,5,6) CAR");
    EXPECT_EQ(o.err, "");
}

TEST_F(Program, FailureKeepsTheListingBeforeTheMessage) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).word(0x7F00002A).write(object);
    auto o = run_program({object}, dir, out_path);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)");
    EXPECT_EQ(o.err, failure_text("Expected 0x80, type = 0x2A\n"));
}

TEST_F(Program, UsageNamesTheProgramAsStarted) {
    auto o = run_program({}, dir, out_path);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, failure_text("Usage: " + program + " 3dofile\n"));
}

TEST_F(Program, FullStandardOutputIsAFailure) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).write(object);
    auto o = run_program({object}, dir, "/dev/full");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, failure_text("Couldn't write the listing\n"));
}

}  // namespace
