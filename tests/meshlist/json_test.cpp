// The JSON listing: the document's shape, agreement with the text listing
// on every record type, names of every byte value, and the command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "objfile/format.hpp"
#include "objfile/version.hpp"
#include "run_listing.hpp"
#include "support/json_as_text.hpp"

using listingtest::failure_text;
using listingtest::list_args;
using listingtest::list_json_bytes;
using objbuild::ObjBuilder;

namespace {

// The macro must expand to a string literal, because it is joined to the rest at compile time. The
// closing slash lets file names be appended directly.
const std::string examples_dir = MESHTOOLS_SOURCE_DIR "/examples/";

// The whole document is compared byte for byte, including the line break after each record. The
// offsets follow from the record sizes in words of 4 bytes: the triangle at 60 has a marker,
// colour, count and three corners, 24 bytes, so the next record is at 84; that one has a tmap word
// more, 28 bytes, giving 112; the placement takes 32, giving 144; and the last takes 16, ending at
// length1, 160. The data starts at 20 + 8 = 28, after the header and one name.
TEST(JsonListing, DemoDocument) {
    auto r = list_args({"meshlist", "--json", examples_dir + "demo.3do"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              R"({"header":{"length1":160,"length2":0,"mipcnt":0,"pmpcnt":0,"f3docnt":1},)"
              R"("mip_names":[],"pmp_names":[],"object_names":["CAR"],"data_start":28,"records":[)"
              "\n"
              R"({"offset":60,"type":1,"colour":5,"corners":[{"offset":0,"x":0,"y":0,"z":0},)"
              R"({"offset":20,"x":100,"y":0,"z":0},{"offset":40,"x":0,"y":100,"z":0}]},)"
              "\n"
              R"({"offset":84,"type":2,"tmap":7,"colour":12,"corners":[{"offset":0,"x":0,"y":0,"z":0,"texture":[0,0]},)"
              R"({"offset":20,"x":100,"y":0,"z":0,"texture":[3,5]},{"offset":40,"x":0,"y":100,"z":0,"texture":[-1,0]}]},)"
              "\n"
              R"({"offset":112,"type":15,"position":[1000,2000,3000],"orientation":[0,90,0],"object":{"index":0,"name":"CAR"}},)"
              "\n"
              R"({"offset":144,"type":11,"values":[111,222]})"
              "\n]}\n");
}

// The builder is kept instead of its bytes; the test encodes it once and gives the same bytes to
// both listings.
struct AgreementCase {
    const char* name;
    ObjBuilder file;
};

// Without this, GoogleTest would print the raw bytes of the builder when a case fails.
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class AgreesWithText : public testing::TestWithParam<AgreementCase> {};

// Every value of every record as the text listing shows it, and the header
// and the name tables as they are in the file.
TEST_P(AgreesWithText, RecordForRecord) {
    auto bytes = GetParam().file.bytes();
    auto text = listingtest::list_bytes(bytes);
    auto json = list_json_bytes(bytes);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(testsupport::json_as_text(doc), text.out);
    EXPECT_FALSE(doc.contains("error"));

    // The expected header is decoded from the file's own bytes, so the check does not rely on what
    // the builder was told to write.
    auto h = objfile::F3DO_HEADER::decode(bytes.data());
    EXPECT_EQ(doc["header"], (nlohmann::json{{"length1", h.length1}, {"length2", h.length2}, {"mipcnt", h.mipcnt},
                                             {"pmpcnt", h.pmpcnt}, {"f3docnt", h.f3docnt}}));
    EXPECT_EQ(doc["data_start"], objfile::data_area_start(h));
    // The tables follow the header without gaps, in the order MIP, PMP, 3DO. One running position
    // therefore serves all three, and must end exactly at the start of the data area.
    std::size_t entry = objfile::header_size;
    for (const char* table : {"mip_names", "pmp_names", "object_names"}) {
        for (const auto& name : doc[table]) {
            // The document holds names as UTF-8, while the file holds code page 437 bytes, so the
            // name is turned back into bytes before comparing.
            EXPECT_EQ(testsupport::cp437_bytes(name), objfile::entry_name(bytes.data() + entry)) << table;
            entry += objfile::name_entry_length;
        }
    }
    EXPECT_EQ(entry, objfile::data_area_start(h));
}

// Three entries of 20 bytes put the first record at offset 60 and make 0, 20 and 40 the valid
// corner offsets. The fourth argument packs two signed 16-bit texture values, low half first:
// 0x00050003 is [3,5] and -65536, or 0xFFFF0000, is [0,-1].
ObjBuilder with_vertices() {
    return ObjBuilder().vertex(0, 0, 0).vertex(100, -200, 300, 0x00050003).vertex(-7, 8, -9, -65536);
}

// One record of every type, with values that tell their places apart.
ObjBuilder every_type() {
    ObjBuilder b = with_vertices().mip("MIPA").mip("MIPB").pmp("PMPA").tdo("CAR").tdo("TRUCK");
    b.record(1, {300, 2, 0, 20, 40});  // the colour is the low byte: 44
    // The count word of a polygon is one less than its number of corners, so 1 here is followed by
    // two offsets.
    b.record(2, {-5, 7, 1, 40, 20});
    b.record(3, {0, 77, -1});
    // The colour of this type is also cut to its low byte: 258 is listed as 2.
    b.record(4, {1, 258, 9});
    b.record(5, {1, 2, 3, 4, 5, 6});
    b.record(6, {1, 2, 3, 4, 5, 6, 7});
    b.record(7, {1, 2, 3, 4, 5, 6, 7, 8});
    b.record(8, {1, 2, 3, 4, 5, 6, 7, 8});
    b.record(9, {1, 2, 3, 4, 5, 6, 7, 8});
    b.record(10, {1, 2, 3, 4, 5, 6, 7});
    // The first value is the number of values that follow. It is left out of the JSON values, and
    // the two extremes check the full 32-bit range.
    b.record(11, {3, -1, 2147483647, -2147483647 - 1});
    b.record(12, {1, 2, 3, 4});
    b.record(13, {1, 2, 3, 4, 5, 6, 7, 8});
    // Type 14 is skipped because the listing refuses it as unknown. The reference -2 means the
    // second name, TRUCK, at index 1.
    b.record(15, {10, 20, 30, -40, 50, 60, -2});
    // Here the count is the second value: 99 stands before it, and 5 and 6 are the two values it
    // announces.
    b.record(16, {99, 2, 5, 6});
    b.record(17, {-1, -2, -3, -4});
    return b;
}

// The cut-off cases shorten length1 while the bytes stay in the file. The polygon area ends after
// the marker, colour, count and one of three corner offsets; the placement area ends after five of
// its seven values. Both end with status 0, and the two listings must agree on what is left. In
// SearchResumesAfterMarkerZero the word 5 has a zero top byte, so it is not read as a type 5
// record, and the 7 after it is passed over as well.
INSTANTIATE_TEST_SUITE_P(
    Files, AgreesWithText,
    testing::Values(
        AgreementCase{"EveryType", every_type()},
        AgreementCase{"EmptyListsAndOneCorner",
                      with_vertices().record(11, {0}).record(16, {4, 0}).record(1, {1, 0, 20}).record(2, {1, 2, 0, 40})},
        AgreementCase{"NoRecords", with_vertices()},
        AgreementCase{"NothingAtAll", ObjBuilder()},
        AgreementCase{"SearchResumesAfterMarkerZero",
                      with_vertices().record(12, {1, 2, 3, 4}).word(0x00000005).word(7).record(17, {5, 6, 7, 8})},
        AgreementCase{"MidBytesIgnored", with_vertices().word(0x80FFFF0C).words({1, 2, 3, 4})},
        AgreementCase{"PolygonCutOffByTheEnd", with_vertices().record(1, {5, 2, 0, 20, 40}).length1(60 + 4 + 12)},
        AgreementCase{"PlacementCutOffByTheEnd", with_vertices().tdo("A").record(15, {1, 2, 3, 4, 5, 6, -1}).length1(60 + 4 + 20)},
        AgreementCase{"IncompleteLastWord", with_vertices().record(12, {1, 2, 3, 4}).raw({1, 2, 3})}),
    listingtest::CaseName());

TEST(JsonListing, RecordsOverManyChunks) {
    // Corner lists and value lists that straddle the 2048-byte chunks.
    ObjBuilder b = with_vertices();
    // Each round adds 44 + 24 = 68 bytes, so the data fills about ten chunks. As 2048 is 8 more
    // than a multiple of 68, each chunk boundary falls 8 bytes further into the pair of records
    // than the one before.
    for (int i = 0; i < 300; ++i) {
        b.record(2, {i, i % 256, 6, 0, 20, 40, 0, 20, 40, 0});
        b.record(16, {i, 3, i, -i, 2 * i});
    }
    auto text = listingtest::list(b);
    auto json = list_json_bytes(b.bytes());
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(testsupport::json_as_text(nlohmann::json::parse(json.out)), text.out);
}

TEST(JsonListing, ValuesByName) {
    auto doc = nlohmann::json::parse(list_json_bytes(every_type().bytes()).out);
    const auto& records = doc["records"];
    // There is one record for each of the types 1 to 17 except 14. Up to type 13 the index is the
    // type less one; type 15 is at index 13.
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[0]["colour"], 44);
    EXPECT_EQ(records[0]["corners"][1], (nlohmann::json{{"offset", 20}, {"x", 100}, {"y", -200}, {"z", 300}}));
    EXPECT_EQ(records[1]["tmap"], -5);
    EXPECT_EQ(records[1]["corners"][0]["texture"], (nlohmann::json{0, -1}));  // texture word -65536
    EXPECT_EQ(records[1]["corners"][1]["texture"], (nlohmann::json{3, 5}));   // texture word 0x00050003
    EXPECT_EQ(records[2]["pmp"], (nlohmann::json{{"index", 0}, {"name", "PMPA"}}));
    EXPECT_EQ(records[2]["size"], 77);
    EXPECT_EQ(records[2]["values"], (nlohmann::json{-1}));
    EXPECT_EQ(records[3]["mip"], (nlohmann::json{{"index", 1}, {"name", "MIPB"}}));
    EXPECT_EQ(records[3]["colour"], 2);
    EXPECT_EQ(records[10]["values"], (nlohmann::json{-1, 2147483647, -2147483647 - 1}));
    EXPECT_EQ(records[13]["position"], (nlohmann::json{10, 20, 30}));
    EXPECT_EQ(records[13]["orientation"], (nlohmann::json{-40, 50, 60}));
    EXPECT_EQ(records[13]["object"], (nlohmann::json{{"index", 1}, {"name", "TRUCK"}}));
    EXPECT_EQ(records[14]["values"], (nlohmann::json{99, 5, 6}));
}

// Names made of all 255 non-NUL byte values, and names that a NUL cuts short.
ObjBuilder names_of_every_byte() {
    ObjBuilder b;
    // The names start at codes 1, 9, 17 and so on up to 249, which makes 32 names. All but the
    // last are eight bytes long and fill their entry, leaving no room for a closing NUL.
    for (int first = 1; first < 256; first += 8) {
        std::string name;
        for (int code = first; code < first + 8 && code < 256; ++code) name += static_cast<char>(code);
        b.mip(name).pmp(name).tdo(name);
    }
    // The explicit lengths keep the bytes after the NUL, which a plain literal would lose. These
    // are the 33rd names of the MIP and 3DO tables; the PMP table stays at 32.
    b.mip(std::string("AB\0CD", 5)).tdo(std::string("\0XYZ", 4));
    b.vertex(0, 0, 0);
    // Every name is used by a record, so it also appears in the text listing. MIP indexes run from
    // 0 to 32, and the 3DO references for the same names from -1 to -33.
    for (int k = 0; k < 33; ++k) b.record(4, {k, 0, 0}).record(15, {1, 2, 3, 4, 5, 6, -(k + 1)});
    for (int k = 0; k < 32; ++k) b.record(3, {k, 0, 0});
    return b;
}

TEST(JsonListing, NamesOfEveryByteValue) {
    auto bytes = names_of_every_byte().bytes();
    auto json = list_json_bytes(bytes);
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out);  // throws on invalid JSON or UTF-8
    EXPECT_EQ(testsupport::json_as_text(doc), listingtest::list_bytes(bytes).out);
    EXPECT_EQ(doc["mip_names"][0], "\x01\x02\x03\x04\x05\x06\x07\x08");
    // Name 15 starts at code 15 * 8 + 1 = 121 and crosses from ASCII into the upper half of the
    // code page, where 128 is Ç.
    EXPECT_EQ(doc["mip_names"][15], "yz{|}~\x7FÇ");  // codes 121..128
    EXPECT_EQ(doc["mip_names"][32], "AB");
    EXPECT_EQ(doc["object_names"][32], "");
    EXPECT_NE(json.out.find(R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b")"), std::string::npos);
    EXPECT_NE(json.out.find(R"x("!\"#$%&'(")x"), std::string::npos);
    EXPECT_NE(json.out.find(R"("YZ[\\]^_`")"), std::string::npos);
    EXPECT_NE(json.out.find("\"ÖÜ¢£¥₧ƒá\""), std::string::npos);  // codes 153..160
}

// The table holds one name, so reference -2 is out of range. The record it belongs to, at 60 + 20
// = 80, stays in the array with its position and orientation but without an object.
TEST(JsonListing, FaultEndsTheDocumentWithTheRecordsBefore) {
    auto bytes = with_vertices().tdo("A").record(12, {1, 2, 3, 4}).record(15, {1, 2, 3, 4, 5, 6, -2}).bytes();
    auto json = list_json_bytes(bytes);
    EXPECT_EQ(json.status, 3);
    EXPECT_EQ(json.err, failure_text("3DO for type 15 out of range (-2).\n"));
    EXPECT_EQ(json.out.substr(json.out.find("\"records\"")),
              "\"records\":[\n"
              R"({"offset":60,"type":12,"values":[1,2,3,4]},)"
              "\n"
              R"({"offset":80,"type":15,"position":[1,2,3],"orientation":[4,5,6]})"
              "\n],\"error\":\"3DO for type 15 out of range (-2).\"}\n");
}

TEST(JsonListing, FaultBeforeTheRecordsGivesADocumentOfTheErrorAlone) {
    testsupport::ScratchDir dir;
    // The second path names a file with a slash after it, which cannot be opened as a file.
    for (auto [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"meshlist", "--json", dir.file("missing.3do")}, "Couldn't open " + dir.file("missing.3do")},
             {{"meshlist", "--json", examples_dir + "cube.3do/"}, "Couldn't open " + examples_dir + "cube.3do/"}}) {
        auto r = list_args(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "{\"error\":" + nlohmann::json(message).dump() + "}\n");
        EXPECT_EQ(r.err, failure_text(message + "\n"));
    }
    // The counts are refused before anything is written, so even the header is absent from the
    // document.
    auto r = list_json_bytes(ObjBuilder().counts(101, 0, 0).bytes());
    EXPECT_EQ(r.out, "{\"error\":\"Too many files referenced\"}\n");
}

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
    auto help = list_args({"meshlist", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the help text and leaves the rest free to change.
    EXPECT_EQ(help.out.rfind("Usage: meshlist FILE\n  or:  meshlist --json FILE\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);

    // The version line says meshlist even when the program is called as ml, unlike the usage
    // message, which repeats the name it was called by.
    auto version = list_args({"ml", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("meshlist (meshtools) ") + objfile::meshtools_version + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, EveryOtherArgumentDoesWhatItDid) {
    testsupport::ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first three cases need a working directory without files of those names. The option is
    // recognised only as the first of exactly two arguments and in lower case; other argument
    // counts end in the short usage message, not the --help text.
    for (const auto& c : std::vector<Case>{
             {{"meshlist", "--json"}, "Couldn't open --json\n"},  // one argument is a file name
             {{"meshlist", "--"}, "Couldn't open --\n"},
             {{"meshlist", "-x"}, "Couldn't open -x\n"},
             {{"meshlist", "--json", "a.3do", "b.3do"}, "Usage: meshlist 3dofile\n"},
             {{"meshlist", "--JSON", "a.3do"}, "Usage: meshlist 3dofile\n"},
             {{"ml", "a.3do", "-x"}, "Usage: ml 3dofile\n"},
             {{"meshlist", "--json", "--json", "a.3do"}, "Usage: meshlist 3dofile\n"},
             {{"meshlist", "--", "a.3do", "b.3do"}, "Usage: meshlist 3dofile\n"}}) {
        auto r = list_args(c.args);
        EXPECT_EQ(r.status, 3) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, failure_text(c.message));
    }
}

}  // namespace
