// Every failure of the listing: its message, exit status 3, and the listing
// up to the fault kept on standard output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_listing.hpp"
#include "support/json_as_text.hpp"

using listingtest::failure_text;
using listingtest::list_args;
using listingtest::list_bytes;
using objbuild::ObjBuilder;

namespace {

// The file is kept as raw bytes rather than as a builder, so that a case can end in the middle of
// a header or a name table.
struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* listing;  // standard output before the message
    const char* message;
};

// GoogleTest finds this by argument lookup and prints the case name instead of a dump of the
// struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, EndsWithItsMessageAfterTheListingSoFar) {
    auto r = list_bytes(GetParam().file);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, GetParam().listing);
    EXPECT_EQ(r.err, failure_text(GetParam().message));
}

// The JSON listing stops at the same fault with the same message, and its
// document, closed after the records before the fault, says what the text
// said before it.
TEST_P(Failure, EndsTheJsonDocumentAtTheSameFault) {
    auto r = listingtest::list_json_bytes(GetParam().file);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure_text(GetParam().message));
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // parse throws on a document that is left open, so this line also proves that the array and
    // the object are closed after a fault.
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(testsupport::json_as_text(doc), GetParam().listing);
    std::string message = GetParam().message;
    // On standard error the message ends with a newline; the document holds it without one, so the
    // last character is dropped before comparing.
    EXPECT_EQ(doc["error"], message.substr(0, message.size() - 1));
}

// A vertex entry takes five words, 20 bytes, so whatever is added next starts at data offset 20.
ObjBuilder one_vertex() { return ObjBuilder().vertex(7, 8, 9); }
// A record listed before the fault, at data offset 20.
ObjBuilder listed_first() { return one_vertex().record(17, {1, 2, 3, 4}); }
// A type 17 record is a marker word and four values, 20 bytes, which puts the record after it at
// offset 40.
const char* const first_line = "\n[    20] Type 17 1 2 3 4";
// The line stops after the orientation: the position and orientation are listed before the
// reference to the 3DO name is checked.
const char* const placement_line = "\n[    20] Type 17 1 2 3 4\n[    40] Type 15 position=(1,2,3) orientation=(4,5,6)";
const char* const polygon_line = "\n[    20] Type 17 1 2 3 4\n[    40] Type  1 colour=0";

// The header keeps the counts and lengths of the whole file, so the cut shows up as a short read
// and not as a smaller table.
std::vector<std::uint8_t> truncated(const ObjBuilder& file, std::size_t size) {
    auto bytes = file.bytes();
    bytes.resize(size);
    return bytes;
}

// With two names in the table, -1 means the first and -2 the second. The numbers 0, 1 and -3
// therefore lie just outside the valid range.
std::vector<std::uint8_t> placement_of(std::int32_t number) {
    return listed_first().tdo("A").tdo("B").record(15, {1, 2, 3, 4, 5, 6, number}).bytes();
}

// The header takes 20 bytes and a name entry 8, so two names end at byte 36 and a file cut to 35
// bytes lacks one byte of the second. In Short3doNames the counts promise a PMP and a 3DO name but
// one entry follows: the PMP table takes it and the 3DO table comes short. TooManyBeforeNegative
// fixes the order of the checks: with counts -1 and 101, the excess is reported and not the
// negative count.
INSTANTIATE_TEST_SUITE_P(
    Header, Failure,
    testing::Values(
        FailureCase{"EmptyFile", {}, "", "Couldn't read header\n"},
        FailureCase{"ShortHeader", truncated(one_vertex(), 19), "", "Couldn't read header\n"},
        FailureCase{"TooManyMipNames", one_vertex().counts(101, 0, 0).bytes(), "", "Too many files referenced\n"},
        FailureCase{"TooManyBeforeNegative", one_vertex().counts(-1, 0, 101).bytes(), "", "Too many files referenced\n"},
        FailureCase{"TooManyHuge", one_vertex().counts(0, 0, 2147483647).bytes(), "", "Too many files referenced\n"},
        // Refused before the (empty) MIP table would be read and the PMP
        // table read would come short.
        FailureCase{"NegativeCount", ObjBuilder().counts(0, -1, 0).bytes(), "",
                    "Negative number of files referenced\n"},
        FailureCase{"MostNegativeCount", one_vertex().counts(0, 0, -2147483647 - 1).bytes(), "",
                    "Negative number of files referenced\n"},
        FailureCase{"ShortMipNames", truncated(ObjBuilder().mip("A").mip("B"), 35), "",
                    "Couldn't read MIP file names\n"},
        FailureCase{"ShortPmpNames", truncated(ObjBuilder().mip("A").pmp("B"), 35), "",
                    "Couldn't read PMP file names\n"},
        FailureCase{"Short3doNames", ObjBuilder().pmp("B").counts(0, 1, 1).bytes(), "",
                    "Couldn't read 3DO file names\n"}),
    listingtest::CaseName());

// A record word has the marker in its top byte and the type in its low byte; the two middle bytes
// are ignored. So 0x7F00002A has marker 0x7F and type 0x2A, and 0x8012FFFF is type 255. In
// ShortDataArea the data is 40 bytes long but the header claims 45. PMP and MIP indexes count from
// 0, so with one name index 1 is already refused, after the record's offset and type have been
// listed.
INSTANTIATE_TEST_SUITE_P(
    Walk, Failure,
    testing::Values(
        // The whole (only) chunk is refused before any record in it is listed.
        FailureCase{"ShortDataArea", listed_first().length1(45).bytes(), "", "Couldn't read 45 bytes\n"},
        FailureCase{"MarkerNeitherZeroNorMarker", listed_first().word(0x7F00002A).bytes(), first_line,
                    "Expected 0x80, type = 0x2A\n"},
        FailureCase{"MarkerAfterTypeZero", listed_first().word(0x01FFFF00).bytes(), first_line,
                    "Expected 0x80, type = 0x0\n"},
        FailureCase{"UnknownTypeFourteen", listed_first().record(14).bytes(), first_line, "Unknown type 14\n"},
        FailureCase{"UnknownTypeZeroWhileSearching", one_vertex().word(0x80000000).bytes(), "", "Unknown type 0\n"},
        FailureCase{"UnknownTypeEighteen", listed_first().record(18).bytes(), first_line, "Unknown type 18\n"},
        FailureCase{"UnknownType255", listed_first().word(0x8012FFFF).bytes(), first_line, "Unknown type 255\n"},
        FailureCase{"PmpIndexEqualsCount", listed_first().pmp("P").record(3, {1, 0, 0}).bytes(), "\n[    20] Type 17 1 2 3 4\n[    40] Type  3",
                    "PMP for type 3 out of range (1).\n"},
        FailureCase{"PmpIndexNegative", listed_first().pmp("P").record(3, {-7, 0, 0}).bytes(), "\n[    20] Type 17 1 2 3 4\n[    40] Type  3",
                    "PMP for type 3 out of range (-7).\n"},
        FailureCase{"MipIndexMinusOne", listed_first().mip("M").record(4, {-1, 0, 0}).bytes(), "\n[    20] Type 17 1 2 3 4\n[    40] Type  4",
                    "MIP for type 4 out of range (-1).\n"},
        FailureCase{"MipIndexWithoutNames", listed_first().record(4, {0, 0, 0}).bytes(), "\n[    20] Type 17 1 2 3 4\n[    40] Type  4",
                    "MIP for type 4 out of range (0).\n"},
        FailureCase{"TdoReferenceZero", placement_of(0), placement_line, "3DO for type 15 out of range (0).\n"},
        FailureCase{"TdoReferencePositive", placement_of(1), placement_line, "3DO for type 15 out of range (1).\n"},
        FailureCase{"TdoReferenceBeyondTable", placement_of(-3), placement_line, "3DO for type 15 out of range (-3).\n"},
        FailureCase{"TdoReferenceMostNegative", placement_of(-2147483647 - 1), placement_line,
                    "3DO for type 15 out of range (-2147483648).\n"}),
    listingtest::CaseName());

// Corner offsets count from the start of the data area, which is at file position 20 here. Offset
// -24 gives position -4, so the seek fails, while offset 40 starts inside the data but needs 20
// bytes where 16 are left. In FirstValueNotZero the faulty entry sits at offset 40, between the
// records; its first word, 5, has a zero top byte, so the walk searches on and finds the polygon
// at 60. That polygon's first corner is good and is listed before the second one fails.
INSTANTIATE_TEST_SUITE_P(
    Vertex, Failure,
    testing::Values(
        FailureCase{"OffsetBeyondTheEnd", listed_first().record(1, {0, 0, 1000}).bytes(), polygon_line,
                    "Couldn't read vertex.\n"},
        FailureCase{"EntryRunningOverTheEnd", listed_first().record(1, {0, 0, 40}).bytes(), polygon_line,
                    "Couldn't read vertex.\n"},
        FailureCase{"LargestOffset", listed_first().record(1, {0, 0, 2147483647}).bytes(), polygon_line,
                    "Couldn't read vertex.\n"},
        FailureCase{"OffsetBeforeTheFile", listed_first().record(1, {0, 0, -24}).bytes(), polygon_line,
                    "Couldn't seek to vertex information.\n"},
        FailureCase{"MostNegativeOffset", listed_first().record(1, {0, 0, -2147483647 - 1}).bytes(), polygon_line,
                    "Couldn't seek to vertex information.\n"},
        FailureCase{"FirstValueNotZero", listed_first().vertex(1, 2, 3, 0, 5).record(2, {0, 0, 1, 0, 40}).bytes(),
                    "\n[    20] Type 17 1 2 3 4\n[    60] Type  2 tmap=0 colour=0 (7,8,9 {0,0})",
                    "Assumption error - vertex[0] not 0\n"}),
    listingtest::CaseName());

TEST(Failure, ShortChunkIsReportedAfterTheChunksBeforeIt) {
    // Records over more than two chunks; the third chunk comes short.
    ObjBuilder records = one_vertex();
    // One vertex entry and 250 records of 20 bytes make 20 + 5000 = 5020 bytes, which ends inside
    // the third chunk of 2048.
    for (int i = 0; i < 250; ++i) records.record(12, {i, i + 1, i + 2, i + 3});
    ASSERT_EQ(records.data_size(), 5020u);
    // A data area of exactly two chunks gives the expected listing. The record at offset 4080 runs
    // over its end, with three of its four values inside; the status 0 below shows that such a cut
    // is no fault.
    auto whole_chunks = list_bytes(ObjBuilder(records).length1(4096).bytes());
    ASSERT_EQ(whole_chunks.status, 0);

    // The third chunk is asked for 6000 - 4096 = 1904 bytes, of which the file has 924, or for
    // 4097 - 4096 = 1 byte.
    for (auto [length1, message] : {std::pair{6000, "Couldn't read 1904 bytes\n"}, {4097, "Couldn't read 1 bytes\n"}}) {
        auto bytes = ObjBuilder(records).length1(length1).bytes();
        // The builder still writes all 5020 data bytes, so the one byte asked for would be found
        // unless the file is cut right after the second chunk.
        if (length1 == 4097) bytes.resize(20 + 4096);
        auto r = list_bytes(bytes);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, whole_chunks.out);
        EXPECT_EQ(r.err, failure_text(message));
    }
}

TEST(Failure, CommandLine) {
    // The messages must go to the sink passed in. Capturing the real standard error lets the last
    // check show that nothing went there directly.
    testing::internal::CaptureStderr();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    testsupport::ScratchDir dir;
    std::string missing = dir.file("missing.3do");
    // The usage line takes the program name from the first argument, hence "ml" in the second
    // case. The last case names a directory, which exists but must be refused like a missing file.
    for (const auto& c : std::vector<Case>{{{"meshlist"}, "Usage: meshlist 3dofile\n"},
                                           {{"ml", "a.3do", "b.3do"}, "Usage: ml 3dofile\n"},
                                           {{"meshlist", missing}, "Couldn't open " + missing + "\n"},
                                           {{"meshlist", dir.path().string()}, "Couldn't open " + dir.path().string() + "\n"}}) {
        auto r = list_args(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, failure_text(c.message));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Standard output that refuses every write after `accept` bytes.
class FullSink : public objfile::Sink {
public:
    explicit FullSink(std::size_t accept) : room_(accept) {}
    // A write that does not fit is refused whole and leaves the remaining room as it was, so text
    // never holds part of a write.
    bool write(const char* data, std::size_t n) override {
        if (n > room_) return false;
        room_ -= n;
        text.append(data, n);
        return true;
    }
    std::string text;

private:
    std::size_t room_;
};

TEST(Failure, OutputThatCannotBeWritten) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("demo.3do");
    one_vertex().record(17, {1, 2, 3, 4}).write(path);
    // With no room at all, the first write that carries any bytes fails. The sink is used for both
    // runs below, and its room stays 0 throughout.
    FullSink out(0);
    objfile::StringSink err;
    EXPECT_EQ(meshlist::run({"meshlist", path}, out, err), 3);
    EXPECT_EQ(err.text, failure_text("Couldn't write the listing\n"));

    // When the listing before a fault cannot be written, the fault is still
    // the message.
    one_vertex().record(17, {1, 2, 3, 4}).record(14).write(path);
    // A fresh sink is needed here, since the first one still holds the message of the run before.
    objfile::StringSink err2;
    EXPECT_EQ(meshlist::run({"meshlist", path}, out, err2), 3);
    EXPECT_EQ(err2.text, failure_text("Unknown type 14\n"));
}

}  // namespace
