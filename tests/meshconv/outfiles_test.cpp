// The output file on its own: built without a name where the system can,
// else under a temporary name; either way it takes its final name only when
// published, replacing what had the name, with the mode of a new file or
// that of the regular file it replaces.
#include "meshconv/outfiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>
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

// The bytes of a large file, different at every offset, so that a piece
// written in the wrong place or not at all shows.
std::string patterned(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 2654435761u) >> 13);
    return text;
}

// Files far larger than the runs whose writing out to the disk starts while
// they are written: filled by several threads at once, each its own part
// in pieces, or in order from the position, they hold every byte.
TEST(MeshconvPendingFile, WrittenLargeInPartsItHoldsEveryByte) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        testsupport::ScratchDir dir;
        const std::string text = patterned(4 * 6 * 1024 * 1024 + 12345);
        auto by_parts = way.create(dir.file("parts.3DV"));
        auto in_order = way.create(dir.file("order.3DV"));
        ASSERT_TRUE(by_parts && in_order);
        const std::size_t part = text.size() / 4;
        std::vector<std::thread> writers;
        std::vector<char> written(4, 0);
        for (std::size_t k = 0; k < 4; ++k) {
            writers.emplace_back([&, k] {
                std::size_t end = k == 3 ? text.size() : (k + 1) * part;
                bool ok = true;
                for (std::size_t at = k * part; at < end && ok; at += 65521)
                    ok = meshconv::write_all_at(by_parts->fd(), static_cast<std::int64_t>(at),
                                                std::string_view(text).substr(at, std::min<std::size_t>(65521, end - at)));
                written[k] = ok;
            });
        }
        for (std::thread& w : writers) w.join();
        EXPECT_EQ(written, std::vector<char>(4, 1));
        for (std::size_t at = 0; at < text.size(); at += 3 * 524287) {
            std::string_view piece = std::string_view(text).substr(at, 3 * 524287);
            std::string_view pieces[] = {piece.substr(0, 524287), piece.substr(std::min<std::size_t>(piece.size(), 524287))};
            ASSERT_TRUE(objfile::write_stream(in_order->fd(), pieces));
        }
        for (auto* file : {&by_parts, &in_order}) {
            ASSERT_TRUE((*file)->close());
            ASSERT_TRUE((*file)->publish());
            file->reset();
        }
        EXPECT_TRUE(read_text(dir.file("parts.3DV")) == text);
        EXPECT_TRUE(read_text(dir.file("order.3DV")) == text);
    }
}

}  // namespace
