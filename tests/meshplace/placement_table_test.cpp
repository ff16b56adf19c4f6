// The placement table in its two forms: rows written as CSV and as JSON read
// back the same, and every fault of an edits file found with its line.
#include "meshplace/placement_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace meshplace;

namespace {

using Values = std::array<std::optional<std::int32_t>, value_count>;

// Flattens a whole reading into one string, so that a single comparison covers rows, values and
// messages together. An optional that holds nothing becomes "-", which keeps a value left out
// apart from a 0 that was given. The object stands in brackets so that blanks at its ends, or an
// empty name, can be seen in a failure.
std::string as_text(const Edits& e) {
    std::ostringstream s;
    for (const Edit& r : e.rows) {
        s << r.line << ": " << r.data_offset;
        s << " file=" << (r.file_offset ? std::to_string(*r.file_offset) : "-");
        s << " object=[" << r.object << "]";
        for (const auto& v : r.values) s << " " << (v ? std::to_string(*v) : "-");
        s << "\n";
    }
    // Bad rows come after the good ones wherever they stood in the input, so an expected text has
    // to list the good rows first. Only the line numbers tell how the two kinds were mixed.
    for (const BadRow& b : e.bad) s << "bad " << b.line << ": " << b.message << "\n";
    return s.str();
}

// An edits file and the rows (and bad rows) read from it.
struct ReadCase {
    // Printed when the case fails; the cases of a table share one EXPECT_EQ, whose own line number
    // does not tell them apart.
    const char* what;
    std::string text;
    // In the form as_text gives, with a line end after each entry. It is empty where the input
    // holds no row and no fault, as for a CSV file of just a header.
    std::string rows;
};

// EXPECT_EQ lets the loop go on after a failure, so one run shows every case that differs. The
// text goes through read_edits, which is not told whether it gets CSV or JSON and has to find out
// from the content.
void check_reads(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(as_text(read_edits(c.text)), c.rows) << c.what;
}

// Runs the rows through one of the two writers and gives back the text. The steps have an order:
// the rows, then finish, which completes the table, then flush, so that what the buffer still
// holds is in the sink before its text is taken.
std::string written(const std::vector<PlacementRow>& rows, bool json) {
    objfile::StringSink sink;
    {
        // The sink is declared outside this block and so outlives both the buffer and the table
        // that refer to it.
        objfile::OutBuffer out(sink, "write failed\n");
        auto table = json ? json_table(out) : csv_table(out);
        for (const auto& r : rows) table->row(r);
        table->finish();
        out.flush();
    }
    return sink.text;
}

// Each row after the first strains one part of the quoting: a comma with a double quote, a line
// end, bytes beyond ASCII with control codes, and an empty name. The second also holds both ends
// of the 32-bit range; the lower one is spelled -2147483647 - 1 because 2147483648 does not fit an
// int before the minus is applied. The file offsets lie 52 above the data offsets, as 212 does
// above 160.
const std::vector<PlacementRow> odd_rows = {
    {160, 212, "TREE", {10000, 0, 5000, 0, 0, 0}},
    {192, 244, "A,B\"C", {2147483647, -2147483647 - 1, -1, 1, 0, 0}},
    {224, 276, "LINE\nEND", {1, 2, 3, 4, 5, 6}},
    {256, 308, "\xC3\x84\xE2\x95\x90\x01\x7F", {7, 8, 9, 10, 11, 12}},  // Ä ═ and two control codes
    {288, 340, "", {0, 0, 0, 0, 0, 0}},
};

}  // namespace

TEST(PlacementTable, CsvAndJsonWriteTheSameRowsThatReadBack) {
    // The exact text is pinned for two rows only; the odder names are checked by reading them
    // back. CSV puts the object in double quotes even when it needs none, and doubles a quote
    // inside it.
    EXPECT_EQ(written({odd_rows[0], odd_rows[1]}, false),
              "data_offset,file_offset,object,x,y,z,h,v1,v2\n"
              "160,212,\"TREE\",10000,0,5000,0,0,0\n"
              "192,244,\"A,B\"\"C\",2147483647,-2147483648,-1,1,0,0\n");
    // The same rows in JSON, where the inner quote gets a backslash instead. The comma between
    // rows ends a line and the last row has none, so the writer has to know whether another row
    // follows.
    EXPECT_EQ(written({odd_rows[0], odd_rows[1]}, true),
              "[\n"
              "{\"data_offset\":160,\"file_offset\":212,\"object\":\"TREE\",\"x\":10000,\"y\":0,\"z\":5000,\"h\":0,"
              "\"v1\":0,\"v2\":0},\n"
              "{\"data_offset\":192,\"file_offset\":244,\"object\":\"A,B\\\"C\",\"x\":2147483647,\"y\":-2147483648,"
              "\"z\":-1,\"h\":1,\"v1\":0,\"v2\":0}\n"
              "]\n");
    // Without rows the array closes on its first line, unlike the form above, where "[" has a line
    // to itself.
    EXPECT_EQ(written({}, true), "[]\n");

    // In CSV a quoted line end makes a row two lines; in JSON every row
    // stands on a line of its own, the first after the "[".
    std::string csv_expected, json_expected;
    int csv_line = 2, json_line = 2;
    for (const auto& r : odd_rows) {
        Edit e;
        e.data_offset = r.data_offset;
        e.file_offset = r.file_offset;
        e.object = r.object;
        // A written row gives all its values, so each optional is filled and no "-" may show up in
        // the expected text for them.
        for (std::size_t i = 0; i < value_count; ++i) e.values[i] = r.values[i];
        e.line = csv_line;
        csv_expected += as_text(Edits{{e}, {}});
        e.line = json_line++;
        json_expected += as_text(Edits{{e}, {}});
        csv_line += r.object.find('\n') != std::string::npos ? 2 : 1;
    }
    // Reading the written text back compares name, offsets, values and lines for the odd names as
    // well, so a slip in escaping on either side shows here.
    EXPECT_EQ(as_text(read_edits(written(odd_rows, false))), csv_expected);
    EXPECT_EQ(as_text(read_edits(written(odd_rows, true))), json_expected);
}

TEST(PlacementTable, CsvDialect) {
    const std::vector<ReadCase> cases = {
        {"columns in any order, some left out, unquoted name",
         "object,x,data_offset\nTREE,5,160\n",
         "2: 160 file=- object=[TREE] 5 - - - - -\n"},
        {"CR LF, byte order mark, blank lines, blanks around numbers",
         "\xEF\xBB\xBF\r\ndata_offset,object,h\r\n\r\n 160 ,\"TREE\",\t+7\r\n220,TREE,-0\r\n",
         "4: 160 file=- object=[TREE] - - - 7 - -\n5: 220 file=- object=[TREE] - - - 0 - -\n"},
        {"quoted numbers, a name with blanks kept as it is",
         "data_offset,object,x\n\"160\",\" TR EE \",\"-2147483648\"\n",
         "2: 160 file=- object=[ TR EE ] -2147483648 - - - - -\n"},
        {"last line without line end", "data_offset,object\n160,TREE", "2: 160 file=- object=[TREE] - - - - - -\n"},
        {"header only", "data_offset,object,x,y,z,h,v1,v2\n", ""},
        {"empty file", "", "bad 1: no header line\n"},
        {"only blank lines", "\n\r\n", "bad 2: no header line\n"},
        {"unknown column", "data_offset,object,X\n160,TREE,1\n", "bad 1: header line: unknown column \"X\"\n"},
        {"column twice", "data_offset,object,x,x\n", "bad 1: header line: column x given twice\n"},
        {"no object column", "data_offset,x\n160,1\n", "bad 1: header line: no column object\n"},
        {"no data_offset column", "\n\nobject,x\n", "bad 3: header line: no column data_offset\n"},
        {"bad quoting in the header", "data_offset,\"object\"x\n", "bad 1: header line: text after the closing double quote of a field\n"},
        {"blanks around header names", " data_offset ,\tobject\t,\" x \"\n160,TREE,1\n",
         "2: 160 file=- object=[TREE] 1 - - - - -\n"},
        {"a column twice, once with blanks", "data_offset,object,x, x\n", "bad 1: header line: column x given twice\n"},
        {"an unknown column shown with its blanks", "data_offset,object, X\n", "bad 1: header line: unknown column \" X\"\n"},
    };
    check_reads(cases);
}

TEST(PlacementTable, BadCsvRowsAreFoundWithTheirLinesAndTheOthersKept) {
    // The number at the end of each line is its line in the text, counted from the header as 1,
    // and is what the expected messages name. Apart from the two good rows, each line has a single
    // fault, so each message can be tied to one cause.
    std::string text =
        "data_offset,file_offset,object,x,y,z,h,v1,v2\n"
        "160,212,TREE,1,2,3,4,5,6\n"                      // 2 good
        "160,212,TREE,1,2,3,4,5\n"                        // 3 a field short
        "160,212,TREE,1,2,3,4,5,6,7\n"                    // 4 a field more
        "160,212,TR\"EE,1,2,3,4,5,6\n"                    // 5 quote in a plain field
        "160,212,\"TREE\"X,1,2,3,4,5,6\n"                 // 6 text after the quote
        "160,212,TREE,2147483648,2,3,4,5,6\n"             // 7 beyond 32 bits
        "160,212,TREE,1,-2147483649,3,4,5,6\n"            // 8 below 32 bits
        "160,212,TREE,1,2,99999999999999999999,4,5,6\n"   // 9 beyond 64 bits
        "160,212,TREE,1,2,3,12.5,5,6\n"                   // 10 not whole
        "160,212,TREE,1,2,3,4,,6\n"                       // 11 empty
        "-4,212,TREE,1,2,3,4,5,6\n"                       // 12 negative offset
        "160,x,TREE,1,2,3,4,5,6\n"                        // 13 file offset not a number
        "160,212,TREE,1,2,3,4,5, 6 \n"                    // 14 good
        "160,212,\"TREE\n";                               // 15 quote never ends
    EXPECT_EQ(as_text(read_csv_edits(text)),
              "2: 160 file=212 object=[TREE] 1 2 3 4 5 6\n"
              "14: 160 file=212 object=[TREE] 1 2 3 4 5 6\n"
              "bad 3: 8 fields where the header line has 9\n"
              "bad 4: 10 fields where the header line has 9\n"
              "bad 5: a double quote inside a field that does not begin with one\n"
              "bad 6: text after the closing double quote of a field\n"
              "bad 7: x 2147483648 is outside 32 bits\n"
              "bad 8: y -2147483649 is outside 32 bits\n"
              "bad 9: z 99999999999999999999 is outside 32 bits\n"
              "bad 10: h \"12.5\" is not a whole number\n"
              "bad 11: v1 \"\" is not a whole number\n"
              "bad 12: data_offset -4 is no offset in a file\n"
              "bad 13: file_offset \"x\" is not a whole number\n"
              "bad 15: a field in double quotes does not end\n");
}

TEST(PlacementTable, JsonEdits) {
    const std::vector<ReadCase> cases = {
        {"keys in any order, some left out",
         "[{\"x\": -5, \"object\": \"TREE\", \"data_offset\": 160}]",
         "1: 160 file=- object=[TREE] -5 - - - - -\n"},
        {"rows over several lines, escapes in the name",
         "[\n  {\n    \"data_offset\": 160,\n    \"object\": \"T\\u00c4\\n\\\"\"\n  },\n  {\"data_offset\": 4,\n\"object\": \"A\"}\n]\n",
         "2: 160 file=- object=[T\xC3\x84\n\"] - - - - - -\n6: 4 file=- object=[A] - - - - - -\n"},
        {"the 32-bit ends", "[{\"data_offset\":0,\"object\":\"A\",\"x\":2147483647,\"y\":-2147483648}]",
         "1: 0 file=- object=[A] 2147483647 -2147483648 - - - -\n"},
        {"an empty array", " [ ] ", ""},
        {"bad values, one message a row",
         "[{\"data_offset\":1,\"object\":\"A\",\"x\":2147483648},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"y\":-2147483649},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"z\":1.5},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"h\":1e3},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"v1\":\"7\"},\n"
         "{\"data_offset\":1,\"object\":7},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"v2\":[1, {\"x\": 2}]},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"x\":null},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"x\":{\"y\":1}},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"q\":1},\n"
         "{\"data_offset\":1,\"object\":\"A\",\"x\":1,\"x\":2},\n"
         "{\"object\":\"A\"},\n"
         "{\"data_offset\":1},\n"
         "{\"data_offset\":-1,\"object\":\"A\"},\n"
         "{\"data_offset\":123456789012345678901234,\"object\":\"A\"},\n"
         "[1,2], 3, \"x\",\n"
         "{\"data_offset\":2,\"object\":\"B\"}]",
         "17: 2 file=- object=[B] - - - - - -\n"
         "bad 1: x 2147483648 is outside 32 bits\n"
         "bad 2: y -2147483649 is outside 32 bits\n"
         "bad 3: z \"1.5\" is not a whole number\n"
         "bad 4: h \"1e3\" is not a whole number\n"
         "bad 5: v1 must be a whole number\n"
         "bad 6: object must be a string\n"
         "bad 7: v2 must be a whole number\n"
         "bad 8: x must be a whole number\n"
         "bad 9: x must be a whole number\n"
         "bad 10: unknown column \"q\"\n"
         "bad 11: column x given twice\n"
         "bad 12: no data_offset\n"
         "bad 13: no object\n"
         "bad 14: data_offset -1 is no offset in a file\n"
         "bad 15: data_offset 123456789012345678901234 is no offset in a file\n"
         "bad 16: a row must be an object\n"
         "bad 16: a row must be an object\n"
         "bad 16: a row must be an object\n"},
        {"an object, not an array", "{\"data_offset\": 1}", "bad 1: the edits must be a JSON array of objects\n"},
        {"syntax error on line 3",
         "[{\"data_offset\":1,\"object\":\"A\"},\n{\"data_offset\":2,\n\"object\":\"B\" \"x\":1}]",
         "1: 1 file=- object=[A] - - - - - -\n"
         "bad 3: malformed JSON: syntax error while parsing object - unexpected string literal; "
         "expected '}'\n"},
        {"a number ending a line", "[{\"object\":\"A\",\"data_offset\":1\n\n}, 5\n]",
         "1: 1 file=- object=[A] - - - - - -\nbad 3: a row must be an object\n"},
        {"invalid UTF-8", "[{\"data_offset\":1,\"object\":\"\xFF\"}]",
         "bad 1: malformed JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
         "'\"\xFF'\n"},
        {"text after the array", "[]\n[]", "bad 2: malformed JSON: syntax error while parsing value - unexpected '['; expected end of input\n"},
    };
    check_reads(cases);
}

// Messages quote at most a short prefix of a field, with the characters
// that would break the line or drive a terminal escaped.
TEST(PlacementTable, FieldsInMessagesAreShortEscapedPrefixes) {
    // The UTF-8 bytes of the one character that marks a cut. It stands after the closing quote of
    // a quoted field, so it cannot be taken for part of the field.
    const std::string ellipsis = "\xE2\x80\xA6";
    // One byte short of the 32 a message shows. With a "b" after it the field just fits and is
    // shown whole; with a character of two bytes it would reach 33, so the cut falls before that
    // character and 31 bytes are left.
    const std::string a31(31, 'a'), nines(100, '9');
    // The limit counts bytes of the field: "1." and 30 digits make 32. In a syntax error the
    // token's opening quote counts too, so 31 letters follow it. With 28 letters, 29 bytes are
    // used and the escaped control character would pass 32, so it is dropped whole and not cut in
    // its middle.
    const std::vector<ReadCase> cases = {
        {"a long unknown column", "data_offset,object," + std::string(60000, 'j') + "\n",
         "bad 1: header line: unknown column \"" + std::string(32, 'j') + "\"" + ellipsis + "\n"},
        {"control characters, a quote and a backslash", "data_offset,object,\"a\x1B[2J\n\"\"\\\"\n",
         "bad 1: header line: unknown column \"a\\x1B[2J\\n\\\"\\\\\"\n"},
        {"DEL, a C1 control, a byte that is no UTF-8; other characters kept",
         "data_offset,object,\x7F\xC2\x85\xFF\xC3\x84\n",
         "bad 1: header line: unknown column \"\\x7F\\u0085\\xFF\xC3\x84\"\n"},
        {"never half a character", "data_offset,object," + a31 + "\xC3\x84\n",
         "bad 1: header line: unknown column \"" + a31 + "\"" + ellipsis + "\n"},
        {"32 bytes shown whole", "data_offset,object," + a31 + "b\n",
         "bad 1: header line: unknown column \"" + a31 + "b\"\n"},
        {"a long number that is not whole", "data_offset,object,h\n160,TREE,1." + std::string(5000, '5') + "\n",
         "bad 2: h \"1." + std::string(30, '5') + "\"" + ellipsis + " is not a whole number\n"},
        {"long numbers out of range", "data_offset,object,x\n160,TREE," + nines + "\n" + nines + ",TREE,1\n",
         "bad 2: x " + nines.substr(0, 32) + ellipsis + " is outside 32 bits\n"
         "bad 3: data_offset " + nines.substr(0, 32) + ellipsis + " is no offset in a file\n"},
        {"a JSON key with control characters", "[{\"data_offset\":1,\"object\":\"A\",\"\\u001b]0;x\\u0007\":1}]",
         "bad 1: unknown column \"\\x1B]0;x\\x07\"\n"},
        {"a long JSON number", "[{\"data_offset\":1,\"object\":\"A\",\"z\":1." + std::string(100, '0') + "}]",
         "bad 1: z \"1." + std::string(30, '0') + "\"" + ellipsis + " is not a whole number\n"},
        {"the token of a JSON syntax error", "[{\"object\":\"" + std::string(1000, 'a') + "\x01\"}]",
         "bad 1: malformed JSON: syntax error while parsing value - invalid string: control character U+0001 (SOH) "
         "must be escaped to \\u0001; last read: '\"" + a31 + ellipsis + "'\n"},
        {"an escaped control character is not cut", "[{\"object\":\"" + std::string(28, 'a') + "\x01\"}]",
         "bad 1: malformed JSON: syntax error while parsing value - invalid string: control character U+0001 (SOH) "
         "must be escaped to \\u0001; last read: '\"" + std::string(28, 'a') + ellipsis + "'\n"},
    };
    check_reads(cases);
}

// No row and no token may grow beyond the bound; one that does ends the
// reading, and the rows before it stand.
TEST(PlacementTable, RowsAndTokensBeyondTheBoundEndTheReading) {
    // With this header a row is a data offset, a name and x, so the long rows below can be
    // stretched in one field while the others stay short.
    const std::string header = "data_offset,object,x\n";
    const std::string good = "160,TREE,1\n";
    const std::string too_long = "row longer than 65536 bytes; nothing after it is read\n";
    const std::string token_too_long = "a string or number longer than 65536 bytes; nothing after it is read\n";
    // Blanks around a number are allowed: they make a row as long as wanted.
    auto row_of = [](std::size_t bytes) { return "220,TREE," + std::string(bytes - 10, ' ') + "1"; };
    // The outer array and the row's object are two levels already, so depth - 2 brackets bring the
    // total to depth: nested(64) has 62 of them. The depth must be at least 2. The second row
    // shows whether the reading went on.
    auto nested = [](int depth) {
        return "[{\"data_offset\":1,\"object\":\"A\",\"x\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') +
               "},\n{\"data_offset\":2,\"object\":\"B\"}]";
    };
    // The size counts the two quotes of the string, so 65536 bytes hold 65534 letters, the number
    // the expected row repeats.
    auto json_object = [](std::size_t bytes) {
        return "[{\"data_offset\":1,\"object\":\"" + std::string(bytes - 2, 'a') + "\"},\n{\"data_offset\":2,\"object\":\"B\"}]";
    };
    // Each bound is tried at its last allowed size and one beyond. In row_of, "220,TREE," has 9
    // bytes and the final "1" makes 10, which leaves bytes - 10 blanks; the line end is not
    // counted. Where the bound is passed, a good row after it must be missing from the result. A
    // row already bad for its quoting gets just the message on length.
    const std::vector<ReadCase> cases = {
        {"a row of the most bytes", header + row_of(65536) + "\n" + good, "2: 220 file=- object=[TREE] 1 - - - - -\n3: 160 file=- object=[TREE] 1 - - - - -\n"},
        {"a row of one byte more", header + good + row_of(65537) + "\n" + good,
         "2: 160 file=- object=[TREE] 1 - - - - -\nbad 3: " + too_long},
        {"a header of zero bytes without end", std::string(100000, '\0'), "bad 1: header line: longer than 65536 bytes\n"},
        {"a field in quotes over many lines", header + "160,\"" + [] {
             std::string lines;
             for (int i = 0; i < 40000; ++i) lines += "a\n";
             return lines;
         }() + "\",1\n" + good,
         "bad 2: " + too_long},
        {"a bad row without end", header + "160,TR\"EE" + std::string(100000, 'x'), "bad 2: " + too_long},
        {"a JSON string of the most bytes", json_object(65536),
         "1: 1 file=- object=[" + std::string(65534, 'a') + "] - - - - - -\n2: 2 file=- object=[B] - - - - - -\n"},
        {"a JSON string of one byte more", json_object(65537), "bad 1: " + token_too_long},
        {"a JSON number without end", "[{\"data_offset\":" + std::string(100000, '1'), "bad 1: " + token_too_long},
        {"JSON nested as deep as allowed", nested(64), "2: 2 file=- object=[B] - - - - - -\nbad 1: x must be a whole number\n"},
        {"JSON nested deeper", nested(65),
         "bad 1: arrays and objects nested deeper than 64; nothing after them is read\n"},
        {"arrays without end", std::string(100000, '['),
         "bad 1: a row must be an object\nbad 1: arrays and objects nested deeper than 64; nothing after them is read\n"},
    };
    check_reads(cases);
}

namespace {

// Hands out its text one byte at a time.
class ByteByByte : public EditsInput {
public:
    // Keeps a view and no copy, so the text must outlive the input; the test below holds it in its
    // list.
    explicit ByteByByte(std::string_view text) : text_(text) {}
    // Gives one byte however many are asked for, and 0 once the text is used up, which is how the
    // reader learns of the end. A reader that takes a short read for the end would stop after the
    // first byte.
    std::size_t read(char* dst, std::size_t n) override {
        if (text_.empty() || n == 0) return 0;
        *dst = text_.front();
        text_.remove_prefix(1);
        return 1;
    }

private:
    std::string_view text_;
};

// Gathers what the streaming reader hands over into the same Edits the whole-text reader returns,
// so that as_text can compare the two.
class Collected : public EditsSink {
public:
    void row(Edit edit) override { edits.rows.push_back(std::move(edit)); }
    void bad_row(BadRow bad) override { edits.bad.push_back(std::move(bad)); }
    Edits edits;
};

}  // namespace

// An edits file read as it arrives, a byte at a time, gives what it gives
// read whole: CR LF and byte order marks split between reads included.
TEST(PlacementTable, EditsArrivingByteByByteReadAsAWhole) {
    const std::vector<std::string> texts = {
        "\xEF\xBB\xBF\r\ndata_offset,object,h\r\n\r\n 160 ,\"TREE\",\t+7\r\n220,TREE,-0\r",
        "data_offset,object,x\n160,\"A\nB\"\"C\",1\r\n\"1\",X\rY,2\n",
        "\xEF\xBB\xBF \r\n [{\"data_offset\": 160, \"object\": \"T\\u00c4\"},\n{\"x\": 1}, 5\n]",
        "[{\"data_offset\":1,\"object\":\"A\"},\n{\"data_offset\":2,\n\"object\":\"B\" \"x\":1}]",
    };
    for (const std::string& text : texts) {
        ByteByByte input(text);
        Collected collected;
        read_edits(input, collected);
        EXPECT_EQ(as_text(collected.edits), as_text(read_edits(text))) << text;
        // Two empty results would be equal as well, so this makes sure that the comparison had
        // something to compare.
        EXPECT_NE(as_text(collected.edits), "") << text;
    }
}
