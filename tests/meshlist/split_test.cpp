// The text listing split into pieces that worker threads list: the same
// listing, message and exit status as the listing in one thread, for files
// that list to the end and for every kind of fault, wherever it falls
// against the pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meshlist/meshlist.hpp"
#include "objfile/buffered_file.hpp"
#include "run_listing.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using objbuild::ObjBuilder;

namespace {

const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

// A vertex table, then `repeats` rounds of records of every kind, a return
// to searching and garbage between them; `fault` (if any) is spliced into
// the round `fault_round`.
ObjBuilder many_records(int repeats, int fault_round, void (*fault)(ObjBuilder&)) {
    ObjBuilder file;
    file.mip("GRASS").pmp("ROAD").tdo("CAR").tdo("TREE");
    file.vertex(1, 2, 3, 0x00010002).vertex(-4, 5, -6, -1).vertex(70000, -80000, 90000, 65536);
    for (int i = 0; i < repeats; ++i) {
        file.record(1, {9, 3, 0, 20, 40, 0})
            .record(2, {5, 6, 2, 40, 20, 0})
            .record(3, {0, 77, 5})
            .record(4, {0, 1, 9})
            .record(15, {100, -200, 300, 1, 2, 3, -2})
            .record(11, {3, 10, 20, 30})
            .record(16, {1, 2, 3, 4})
            .record(7, {1, 2, 3, 4, 5, 6, 7, 8})
            .record(12, {-1, -2, -3, -4});
        if (i == fault_round && fault != nullptr) fault(file);
        if (i % 5 == 4) file.word(0).words({0x11223344, 0x55667788});
    }
    return file;
}

struct Fault {
    const char* name;
    void (*splice)(ObjBuilder&);
};

const Fault faults[] = {
    {"none", nullptr},
    {"unknown_type", [](ObjBuilder& f) { f.record(0x33, {1, 2}); }},
    {"record_word_expected", [](ObjBuilder& f) { f.word(0x12000005); }},
    {"vertex_outside_the_file", [](ObjBuilder& f) { f.record(1, {1, 1, 0, 0x7FFFFF00}); }},
    {"vertex_not_starting_with_0", [](ObjBuilder& f) { f.record(1, {1, 1, 0, 4}); }},
    {"name_out_of_range", [](ObjBuilder& f) { f.record(3, {7, 1}); }},
    {"object_out_of_range", [](ObjBuilder& f) { f.record(15, {1, 2, 3, 4, 5, 6, 9}); }},
};

listingtest::Listing list_split(const std::string& path, unsigned threads, std::size_t piece_bytes) {
    objfile::StringSink out, err;
    int status = meshlist::run_split({"meshlist", path}, out, err, threads, piece_bytes);
    return {status, out.text, err.text};
}

void expect_same_split(const std::string& path, const std::string& what) {
    auto plain = list_split(path, 0, 0);
    for (unsigned threads : {1u, 3u})
        for (std::size_t piece : {4u, 8u, 60u, 2048u, 4100u, 65536u}) {
            SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
            auto split = list_split(path, threads, piece);
            EXPECT_EQ(split.status, plain.status);
            EXPECT_EQ(split.err, plain.err);
            EXPECT_TRUE(split.out == plain.out) << "listings differ; lengths " << split.out.size() << " and "
                                                << plain.out.size();
        }
}

TEST(SplitListing, ListsAsOneThreadWithEachFaultAnywhere) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    for (const Fault& fault : faults)
        for (int round : {0, 3, 17, 39}) {
            many_records(40, round, fault.splice).write(path);
            expect_same_split(path, std::string(fault.name) + " in round " + std::to_string(round));
            if (fault.splice == nullptr) break;
        }
}

// On a terminal the names show their control codes as '?', in one thread
// and split alike; the listing is otherwise the same.
TEST(SplitListing, OnATerminalNamesShowTheirControlCodesAsQuestionMarks) {
    class TerminalSink : public objfile::StringSink {
    public:
        bool is_terminal() const override { return true; }
    };
    const std::string name("\x1B[2J\x7F\x9B\x01\x85", 8), shown = "?[2J????";
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    ObjBuilder file;
    file.mip(name).pmp(name).tdo(name).vertex(1, 2, 3);
    for (int i = 0; i < 500; ++i) file.record(3, {0, i, 5}).record(4, {0, 1, 9}).record(15, {i, 2, 3, 4, 5, 6, -1});
    file.write(path);
    std::string expected = list_split(path, 0, 0).out;
    ASSERT_NE(expected.find(name), std::string::npos);
    for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name, at))
        expected.replace(at, name.size(), shown);
    for (unsigned threads : {0u, 3u}) {
        TerminalSink out;
        objfile::StringSink err;
        EXPECT_EQ(meshlist::run_split({"meshlist", path}, out, err, threads, 60), 0) << err.text;
        EXPECT_TRUE(out.text == expected) << threads << " threads";
    }
}

// The plain listing of these files fails or not as the test means.
TEST(SplitListing, TheFaultsAreFaultsOfThePlainListing) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    for (const Fault& fault : faults) {
        many_records(40, 17, fault.splice).write(path);
        auto plain = list_split(path, 0, 0);
        EXPECT_EQ(plain.status, fault.splice == nullptr ? 0 : 3) << fault.name << ": " << plain.err;
    }
}

// A data area longer than the file: the chunks the file fills are listed,
// then the first one it cannot fill is reported, wherever the file ends.
TEST(SplitListing, ADataAreaLongerThanTheFileEndsAsInOneThread) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    auto full = many_records(120, -1, nullptr);
    for (int cut : {1, 3, 4, 2047, 2048, 2049, 5000}) {
        auto bytes = ObjBuilder(full).length1(static_cast<std::int32_t>(full.data_size()) + cut).bytes();
        objbuild::write_file(path, bytes);
        expect_same_split(path, "data area " + std::to_string(cut) + " bytes beyond the file");
        bytes.erase(bytes.end() - 2048, bytes.end());
        objbuild::write_file(path, bytes);
        expect_same_split(path, "file cut, data area " + std::to_string(cut) + " beyond");
    }
}

TEST(SplitListing, GeneratedFilesOfBothShapesListAsInOneThread) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    for (std::vector<std::string> shape : {std::vector<std::string>{path, "1", "7"},
                                           std::vector<std::string>{"--hard", path, "1", "7"}}) {
        ASSERT_EQ(testsupport::run_program(genobj, shape).status, 0);
        auto plain = list_split(path, 0, 0);
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (std::size_t piece : {4u, 16384u}) {
            auto split = list_split(path, 3, piece);
            EXPECT_EQ(split.status, 0) << split.err;
            EXPECT_TRUE(split.out == plain.out) << shape[0] << ", pieces of " << piece;
        }
        // The listing that `run` chooses for a file of this size.
        EXPECT_TRUE(listingtest::list_args({"meshlist", path}).out == plain.out) << shape[0];
    }
}

// The split reads the file through its mapping: a file opened to be read is
// mapped, one opened to be changed is not.
TEST(SplitListing, AFileOpenedToBeReadIsMapped) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    objbuild::write_file(path, {1, 2, 3, 4, 5});
    auto read = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->is_mapped());
    auto w = read->shared_window(3);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 4);
    EXPECT_EQ(w[1], 5);
    EXPECT_TRUE(read->shared_window(5).empty());
    read->release_mapped_pages();
    EXPECT_EQ(read->shared_window(0)[0], 1);
    auto changed = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_write);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->is_mapped());
}

}  // namespace
