// A program that the tests cannot start is reported as such, with the reason,
// and not mistaken for a program that ran and failed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"

namespace {

TEST(ProgramStart, AProgramThatCannotBeStartedIsReportedWithTheReason) {
    SKIP_ON_WINDOWS("the cases are the POSIX runner's: exec bits, errno texts, /bin/sh");
    testsupport::ScratchDir dir;
    objbuild::write_file(dir.file("not-executable"), {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    ::chmod(dir.file("not-executable").c_str(), 0644);
    struct Case {
        std::string program;
        testsupport::Launch how;
        std::string message;
    };
    testsupport::Launch in_missing_dir;
    in_missing_dir.cwd = dir.file("missing-dir");
    const std::vector<Case> cases = {
        {dir.file("missing"), {}, "could not start " + dir.file("missing") + ": No such file or directory"},
        {dir.file("not-executable"), {}, "could not start " + dir.file("not-executable") + ": Permission denied"},
        {"/bin/sh", in_missing_dir,
         "could not enter the directory of /bin/sh (" + dir.file("missing-dir") + "): No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            testsupport::run_program(c.program, {}, c.how);
            ADD_FAILURE() << c.program << " was started";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A program that starts and fails is an outcome, not a start failure.
    EXPECT_EQ(testsupport::run_program("/bin/sh", {"-c", "exit 127"}).status, 127);
}

}  // namespace
