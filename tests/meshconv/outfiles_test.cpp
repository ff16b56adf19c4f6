// The output file on its own: built without a name where the system can,
// else under a temporary name; either way it takes its final name only when
// published, replacing what had the name, with the mode of a new file or
// that of the regular file it replaces.
#include "meshconv/outfiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

namespace fs = std::filesystem;
using meshconv::PendingFile;
using testsupport::read_text;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct Way {
    const char* name;
    std::unique_ptr<PendingFile> (*create)(const std::string&);
    bool seen_while_written;  // the temporary name shows in the directory
};
#ifdef _WIN32  // there every new file has a temporary name
const Way ways[] = {{"create", PendingFile::create, true}};
#else
const Way ways[] = {{"create", PendingFile::create, false}, {"create_named", PendingFile::create_named, true}};
#endif

// What holds the final name before: nothing, a file (whose permission bits
// the new one keeps), a link to a file elsewhere (which is replaced, not
// followed), a link to nothing.
struct Before {
    const char* name;
    void (*make)(const testsupport::ScratchDir& dir);
    unsigned mode = 0640;  // of the published file, made with the umask 027
};
const Before befores[] = {
    {"nothing", [](const testsupport::ScratchDir&) {}},
    {"a file",
     [](const testsupport::ScratchDir& d) {
         objbuild::write_file(d.file("out.3DV"), {'o', 'l', 'd'});
         fs::permissions(d.file("out.3DV"), fs::perms::owner_read | fs::perms::owner_write);
     },
     0600},
#ifndef _WIN32  // symbolic links need privileges there that a user does not have
    {"a link to a file",
     [](const testsupport::ScratchDir& d) {
         objbuild::write_file(d.file("elsewhere"), {'o', 'l', 'd'});
         fs::create_symlink("elsewhere", d.file("out.3DV"));
     }},
    {"a link to nothing", [](const testsupport::ScratchDir& d) { fs::create_symlink("missing", d.file("out.3DV")); }},
#endif
};

// The names and texts in `dir`, links shown as "-> target".
std::map<std::string, std::string> contents(const testsupport::ScratchDir& dir) {
    std::map<std::string, std::string> all;
    for (const std::string& name : names_in(dir.path())) {
        fs::path p = dir.path() / name;
        all[name] = fs::is_symlink(p) ? "-> " + fs::read_symlink(p).string() : read_text(p.string());
    }
    return all;
}

TEST(MeshconvPendingFile, PublishedItReplacesWhatHadTheName) {
    for (const Way& way : ways) {
        for (const Before& before : befores) {
            SCOPED_TRACE(std::string(way.name) + ", before: " + before.name);
            testsupport::ScratchDir dir;
            before.make(dir);
            auto expected = contents(dir);
            const std::size_t names_before = expected.size();
            expected.erase("out.3DV");
#ifdef _WIN32
            auto file = way.create(dir.file("out.3DV"));
#else
            mode_t old_mask = umask(027);
            auto file = way.create(dir.file("out.3DV"));
            umask(old_mask);
#endif
            ASSERT_TRUE(file);
            ASSERT_TRUE(meshconv::write_all_at(file->fd(), 0, "new text\n"));
            EXPECT_EQ(names_in(dir.path()).size(), names_before + (way.seen_while_written ? 1 : 0));
            ASSERT_TRUE(file->close());
            ASSERT_TRUE(file->publish());
            file.reset();
            expected["out.3DV"] = "new text\n";
            EXPECT_EQ(contents(dir), expected);
#ifndef _WIN32  // POSIX modes
            struct stat st {};
            ASSERT_EQ(lstat(dir.file("out.3DV").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, before.mode);
#endif
        }
    }
}

TEST(MeshconvPendingFile, DroppedBeforePublishingItLeavesNothing) {
    for (const Way& way : ways) {
        for (const Before& before : befores) {
            SCOPED_TRACE(std::string(way.name) + ", before: " + before.name);
            testsupport::ScratchDir dir;
            before.make(dir);
            const auto expected = contents(dir);
            auto file = way.create(dir.file("out.3DV"));
            ASSERT_TRUE(file);
            ASSERT_TRUE(meshconv::write_all_at(file->fd(), 0, "new text\n"));
            ASSERT_TRUE(file->close());
            file.reset();
            EXPECT_EQ(contents(dir), expected);
        }
    }
}

TEST(MeshconvPendingFile, TwoAtOnceForOneNameLeaveTheLastPublished) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        testsupport::ScratchDir dir;
        auto first = way.create(dir.file("out.3DV"));
        auto second = way.create(dir.file("out.3DV"));
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(meshconv::write_all_at(first->fd(), 0, "first\n"));
        ASSERT_TRUE(meshconv::write_all_at(second->fd(), 0, "second\n"));
        ASSERT_TRUE(first->close() && second->close());
        ASSERT_TRUE(first->publish());
        ASSERT_TRUE(second->publish());
        first.reset();
        second.reset();
        EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"out.3DV", "second\n"}}));
    }
}

}  // namespace
