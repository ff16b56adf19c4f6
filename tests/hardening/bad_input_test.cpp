// Bad object files against each tool: empty, cut at every field of the
// header and the name tables, name counts of -1, 0, 100, 101 and
// 2147483647, odd `length1` values, vertex offsets outside the file and
// polygons with odd corner counts. Each row gives the exit status, the
// message and what the tool produces; the object file must be unchanged
// afterwards (for the editor: unless a placement was confirmed, and then
// changed in that placement only).
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "hardening/bad_inputs.hpp"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using objbuild::read_file;
using objbuild::write_file;

constexpr std::int32_t int_max = 2147483647;

struct Row {
    std::string name;
    Bytes file;
    int status;
    std::string message;  // the failure's message line; empty for a normal end
    std::string output;   // listing or 3DV text; empty for none
    std::string warning = {};  // on standard error after a normal end
};

// Equal bytes, or where the first difference lies.
testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the file differs from byte " << (a - actual.begin()) << " on ("
                                       << actual.size() << " bytes, " << expected.size() << " expected)";
}

std::string expected_err(const Row& row) { return row.status == 0 ? row.warning : abnormal(row.message); }

// Rows cutting the well-formed file after each of `lengths` bytes.
void add_cuts(std::vector<Row>& rows, std::initializer_list<std::size_t> lengths, const std::string& message,
              const std::string& output = {}, int status = 3, const std::string& warning = {}) {
    for (std::size_t n : lengths)
        rows.push_back({"cut after " + std::to_string(n), truncated(n), status, message, output, warning});
}

// --- meshlist ---------------------------------------------------------------

const std::string placement_line = "\n[    20] Type 15 position=(1111,2,3) orientation=(4,5,6) TREE";
const std::string polygon_line = "\n[    52] Type  1 colour=5";
const std::string textured_line = "\n[    52] Type  2 tmap=9 colour=5";
const std::string listing = placement_line + polygon_line + " (150000,0,0)";

std::vector<Row> listing_rows() {
    std::vector<Row> rows;
    add_cuts(rows, {0, 2, 4, 8, 12, 16, 19}, "Couldn't read header\n");
    add_cuts(rows, {20, 24}, "Couldn't read MIP file names\n");
    add_cuts(rows, {28, 32}, "Couldn't read PMP file names\n");
    add_cuts(rows, {36, 40}, "Couldn't read 3DO file names\n");
    add_cuts(rows, {44}, "Couldn't read 68 bytes\n");
    for (auto [t, table] : {std::pair{Table::mip, "mipcnt"}, {Table::pmp, "pmpcnt"}, {Table::tdo, "f3docnt"}}) {
        std::string n = table;
        rows.push_back({n + " -1", with_count(t, -1), 3, "Negative number of files referenced\n", ""});
        rows.push_back({n + " 100", with_count(t, 100), 0, "", listing});
        rows.push_back({n + " 101", with_count(t, 101), 3, "Too many files referenced\n", ""});
        rows.push_back({n + " max", with_count(t, int_max), 3, "Too many files referenced\n", ""});
    }
    rows.push_back({"mipcnt 0", with_count(Table::mip, 0), 0, "", listing});
    rows.push_back({"pmpcnt 0", with_count(Table::pmp, 0), 0, "", listing});
    rows.push_back({"f3docnt 0", with_count(Table::tdo, 0), 3, "3DO for type 15 out of range (-1).\n",
                    "\n[    20] Type 15 position=(1111,2,3) orientation=(4,5,6)"});
    rows.push_back({"length1 -1", with_length1(-1), 0, "", ""});
    rows.push_back({"length1 0", with_length1(0), 0, "", ""});
    rows.push_back({"length1 one past the file", with_length1(69), 3, "Couldn't read 69 bytes\n", ""});
    rows.push_back({"length1 max", with_length1(int_max), 3, "Couldn't read 2048 bytes\n", ""});
    // Offset -20 lands in the MIP name GRASS: its "S" is no zero value.
    rows.push_back({"vertex offset -20", with_vertex_offset(-20), 3, "Assumption error - vertex[0] not 0\n",
                    placement_line + polygon_line});
    rows.push_back({"vertex offset at the end", with_vertex_offset(68), 3, "Couldn't read vertex.\n",
                    placement_line + polygon_line});
    rows.push_back({"vertex offset max", with_vertex_offset(int_max), 3, "Couldn't read vertex.\n",
                    placement_line + polygon_line});
    // Only the low half of the count adds corners: -1, -2 and 2147483647
    // (low half -1) add none, and the record word is due at once.
    rows.push_back({"vertices -2", with_polygon(1, -2), 0, "", placement_line + polygon_line});
    rows.push_back({"vertices -1", with_polygon(1, -1), 0, "", placement_line + polygon_line});
    rows.push_back({"vertices 0", with_polygon(1, 0), 0, "", listing});
    rows.push_back({"vertices max", with_polygon(1, int_max), 0, "", placement_line + polygon_line});
    rows.push_back({"textured vertices -2", with_polygon(2, -2), 0, "", placement_line + textured_line});
    rows.push_back({"textured vertices 0", with_polygon(2, 0), 0, "", placement_line + textured_line + " (150000,0,0 {0,0})"});
    rows.push_back({"textured vertices max", with_polygon(2, int_max), 0, "", placement_line + textured_line});
    return rows;
}

TEST(BadInput, Listing) {
    for (const Row& row : listing_rows()) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        std::string path = dir.file("track.3do");
        write_file(path, row.file);
        Outcome o = list(path);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.err, expected_err(row));
        EXPECT_EQ(o.out, row.output);
        EXPECT_TRUE(same_bytes(read_file(path), row.file));
    }
}

// --- meshconv ---------------------------------------------------------------

std::string threedv(const std::vector<std::string>& vertex_lines, const std::vector<std::string>& face_lines,
                    const std::vector<std::string>& colour_lines) {
    std::string t = "shell {; Vertices = " + std::to_string(vertex_lines.size()) +
                    ", Faces = " + std::to_string(face_lines.size()) + "\nvertex {\n";
    for (const auto& l : vertex_lines) t += l + "\n";
    t += "}\nfaces {\n";
    for (const auto& l : face_lines) t += l + "\n";
    t += "}\nface_colors {\n";
    for (const auto& l : colour_lines) t += l + "\n";
    return t + "}\n}\n";
}

const std::string colour_5 = "(   0.988   0.000   0.988 )";  // a filler entry, fc00fc
const std::string faceless = threedv({}, {}, {});
const std::string conversion = threedv({"(   1.500   0.000   0.000 )"}, {"1 0"}, {colour_5});

std::vector<Row> conversion_rows() {
    std::vector<Row> rows;
    add_cuts(rows, {0, 2, 4, 8, 12, 16, 19}, "Couldn't read 3do header\n");
    // The seek over the name tables may pass the end: the search then finds
    // nothing. The data area that the header counts is missing, which the
    // converter says.
    const std::string none_of_68 = "Data area shorter than its header says: 0 of 68 bytes\n";
    add_cuts(rows, {20, 24, 28, 32, 36, 40, 44}, "", faceless, 0, none_of_68);
    for (auto [t, table] : {std::pair{Table::mip, "mipcnt"}, {Table::pmp, "pmpcnt"}, {Table::tdo, "f3docnt"}}) {
        std::string n = table;
        // One count of -1 puts the data area 16 bytes early, on the PMP name
        // SIGNS: the corner reads "SIGN", "S", "TREE" and four zero bytes.
        rows.push_back({n + " -1", with_count(t, -1), 0, "",
                        threedv({"(   0.001 11621.710   0.000 )"}, {"1 0"}, {colour_5})});
        rows.push_back({n + " 0", with_count(t, 0), 0, "", conversion});
        rows.push_back({n + " 100", with_count(t, 100), 0, "", conversion});
        rows.push_back({n + " 101", with_count(t, 101), 0, "", conversion});
        rows.push_back({n + " max", with_count(t, int_max), 0, "", faceless, none_of_68});
    }
    for (std::int32_t length1 : {-1, 0})
        rows.push_back({"length1 " + std::to_string(length1), with_length1(length1), 0, "", conversion});
    for (std::int32_t length1 : {69, int_max})
        rows.push_back({"length1 " + std::to_string(length1), with_length1(length1), 0, "", conversion,
                        "Data area shorter than its header says: 68 of " + std::to_string(length1) + " bytes\n"});
    // Offset -20 reads the entry from file offset 24: "S", "SIGN", "S", "TREE".
    rows.push_back({"vertex offset -20", with_vertex_offset(-20), 0, "",
                    threedv({"( 13132.947   0.001 11621.710 )"}, {"1 0"}, {colour_5})});
    rows.push_back({"vertex offset before the file", with_vertex_offset(-45), 3, "Couldn't seek to vertex\n", ""});
    rows.push_back({"vertex offset at the end", with_vertex_offset(68), 3, "Couldn't read vertex\n", ""});
    rows.push_back({"vertex offset max", with_vertex_offset(int_max), 3, "Couldn't read vertex\n", ""});
    rows.push_back({"vertices -2", with_polygon(1, -2), 0, "", threedv({}, {"-1"}, {colour_5})});
    rows.push_back({"vertices -1", with_polygon(1, -1), 0, "", threedv({}, {"0"}, {colour_5})});
    rows.push_back({"vertices 0", with_polygon(1, 0), 0, "", conversion});
    rows.push_back({"vertices max", with_polygon(1, int_max), 3, "Couldn't get vertex offset\n", ""});
    rows.push_back({"textured vertices -2", with_polygon(2, -2), 0, "", threedv({}, {"-1"}, {colour_5})});
    rows.push_back({"textured vertices 0", with_polygon(2, 0), 0, "", conversion});
    rows.push_back({"textured vertices max", with_polygon(2, int_max), 3, "Couldn't get vertex offset\n", ""});
    return rows;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(BadInput, Conversion) {
    for (const Row& row : conversion_rows()) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        std::string path = dir.file("track.3do");
        write_file(path, row.file);
        Outcome o = convert(path);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.err, expected_err(row));
        EXPECT_TRUE(same_bytes(read_file(path), row.file));
        if (row.status == 0) {
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"track.3do", "track.3DV"}));
            auto text = read_file(dir.file("track.3DV"));
            EXPECT_EQ(std::string(text.begin(), text.end()), row.output);
        } else {
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"track.3do"});
        }
    }
}

// --- meshplace --------------------------------------------------------------

struct EditRow {
    std::string name;
    Bytes file;
    int status;
    std::string message;
    bool placement_shown;  // the TREE placement was edited (x set to 7)
};

std::vector<EditRow> edit_rows() {
    std::vector<EditRow> rows;
    auto cuts = [&](std::initializer_list<std::size_t> lengths, const std::string& message, int status = 3) {
        for (std::size_t n : lengths) rows.push_back({"cut after " + std::to_string(n), truncated(n), status, message, false});
    };
    cuts({0, 2, 4, 8, 12, 16, 19}, "Couldn't read 3do header\n");
    cuts({20, 24}, "Couldn't read mip filename\n");
    cuts({28, 32}, "Couldn't read pmp filename\n");
    cuts({36, 40}, "Couldn't read 3do filename\n");
    cuts({44}, "", 0);  // TREE is listed, the data area is empty
    for (auto [t, table] : {std::pair{Table::mip, "mipcnt"}, {Table::pmp, "pmpcnt"}, {Table::tdo, "f3docnt"}}) {
        std::string n = table;
        // A count of -1 shifts the 3DO table onto the names before it.
        rows.push_back({n + " -1", with_count(t, -1), 3, "Couldn't find tree\n", false});
        rows.push_back({n + " 100", with_count(t, 100), 0, "", true});
    }
    rows.push_back({"mipcnt 0", with_count(Table::mip, 0), 0, "", true});
    rows.push_back({"pmpcnt 0", with_count(Table::pmp, 0), 0, "", true});
    rows.push_back({"f3docnt 0", with_count(Table::tdo, 0), 3, "Couldn't find tree\n", false});
    rows.push_back({"mipcnt 101", with_count(Table::mip, 101), 0, "", true});
    rows.push_back({"pmpcnt 101", with_count(Table::pmp, 101), 0, "", true});
    rows.push_back({"f3docnt 101", with_count(Table::tdo, 101), 3, "Too many files referenced\n", false});
    rows.push_back({"mipcnt max", with_count(Table::mip, int_max), 3, "Couldn't read mip filename\n", false});
    rows.push_back({"pmpcnt max", with_count(Table::pmp, int_max), 3, "Couldn't read pmp filename\n", false});
    rows.push_back({"f3docnt max", with_count(Table::tdo, int_max), 3, "Too many files referenced\n", false});
    // The editor reads neither `length1` nor vertex offsets nor corner
    // counts: every one of these files is walked to its end.
    for (std::int32_t length1 : {-1, 0, 69, int_max})
        rows.push_back({"length1 " + std::to_string(length1), with_length1(length1), 0, "", true});
    for (std::int32_t offset : {-20, 68, int_max})
        rows.push_back({"vertex offset " + std::to_string(offset), with_vertex_offset(offset), 0, "", true});
    for (int type : {1, 2})
        for (std::int32_t vertices : {-2, -1, 0, int_max})
            rows.push_back({"type " + std::to_string(type) + " vertices " + std::to_string(vertices),
                            with_polygon(type, vertices), 0, "", true});
    return rows;
}

TEST(BadInput, Editor) {
    for (const EditRow& row : edit_rows()) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        std::string path = dir.file("track.3do");
        write_file(path, row.file);
        Outcome o = edit(path, "tree", set_x_to_7);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.err, row.status == 0 ? "" : abnormal(row.message));
        EXPECT_TRUE(same_bytes(read_file(path), row.placement_shown ? with_x_set_to_7(row.file) : row.file));
    }
}

}  // namespace
}  // namespace hardening
