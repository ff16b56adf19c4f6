/*
 * Works out from the bytes of one model file a text listing of its records, a shell of vertices
 * and faces, and the offsets of one object's placements. Listing feeds the data area byte by byte
 * to a small state machine, while Conversion and walk move a Cursor over 4-byte words. The walks
 * differ in what they accept and in their messages, so sharing more code between them would change
 * results. Reads are preceded by a check of the bytes left; a failed check throws Failure, which
 * the public functions at the end turn into status 3 and its message.
 */
#include "fuzz/reference.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "meshconv/threedv.hpp"

namespace reference {

namespace {

// Thrown by fail alone and caught in listing, conversion and placements, so it does not leave this
// source.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// The values go to snprintf unchecked, so callers cast them to the exact type the format names,
// such as long for %ld. Text beyond 127 characters would be cut.
template <typename... Values>
std::string format(const char* fmt, Values... values) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

// Lowest byte first, put together unsigned so that the top byte can reach the sign bit: FF FF FF
// FF gives -1. The caller must have checked that 4 bytes are there.
std::int32_t le32(const Bytes& b, std::int64_t at) {
    auto i = static_cast<std::size_t>(at);
    return static_cast<std::int32_t>(std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8 |
                                     std::uint32_t(b[i + 2]) << 16 | std::uint32_t(b[i + 3]) << 24);
}

// Signed, so that taking a position past the end from it gives a negative number and does not
// wrap.
std::int64_t size_of(const Bytes& b) { return static_cast<std::int64_t>(b.size()); }

// Bytes left from `pos` to the end of the file (none past it).
std::int64_t left(const Bytes& b, std::int64_t pos) { return std::max<std::int64_t>(0, size_of(b) - pos); }

// A name of the full 8 characters has no NUL after it, hence the limit. The caller answers for the
// 8 bytes being in the file.
std::string name_at(const Bytes& b, std::int64_t at) {
    std::string name;
    for (int i = 0; i < 8 && b[static_cast<std::size_t>(at + i)] != 0; ++i) name += char(b[static_cast<std::size_t>(at + i)]);
    return name;
}

// Body size in bytes after the record word, or nothing for an unknown type. For types 1, 2, 11 and
// 16 it covers only the fixed start; the values that follow are counted in the body itself.
std::optional<int> fixed_size(int type) {
    static const int sizes[18] = {0, 8, 12, 12, 12, 24, 28, 32, 32, 32, 28, 4, 16, 32, 0, 28, 8, 16};
    if (type < 1 || type > 17 || type == 14) return std::nullopt;
    return sizes[type];
}

// --- the listing ------------------------------------------------------------------

class Listing {
public:
    explicit Listing(const Bytes& b) : b_(b) {}

    void run() {
        if (b_.size() < 20) fail("Couldn't read header\n");
        length1_ = le32(b_, 0);
        mipcnt_ = le32(b_, 8);
        pmpcnt_ = le32(b_, 12);
        f3docnt_ = le32(b_, 16);
        // Tested before the negative counts, so a header with both 101 and -1 gets this message.
        if (mipcnt_ > 100 || pmpcnt_ > 100 || f3docnt_ > 100) fail("Too many files referenced\n");
        if (mipcnt_ < 0 || pmpcnt_ < 0 || f3docnt_ < 0) fail("Negative number of files referenced\n");
        std::int64_t pos = 20;
        mips_ = pos;
        pos = table(pos, mipcnt_, "Couldn't read MIP file names\n");
        pmps_ = pos;
        pos = table(pos, pmpcnt_, "Couldn't read PMP file names\n");
        tdos_ = pos;
        pos = table(pos, f3docnt_, "Couldn't read 3DO file names\n");
        vpos_ = pos;
        // Each chunk must be there in full before any of its bytes is listed, so a short file
        // loses the records of its last, partial chunk. A length of 3000 asks for 2048 and then
        // 952 bytes; zero or less lists nothing.
        for (std::int64_t remaining = length1_; remaining > 0; remaining -= 2048) {
            std::int64_t bytes = std::min<std::int64_t>(remaining, 2048);
            if (left(b_, pos) < bytes) fail(format("Couldn't read %d bytes\n", int(bytes)));
            for (std::int64_t i = 0; i < bytes; ++i) step(pos, i);
            pos += bytes;
        }
    }

    std::string text;

private:
    std::int64_t table(std::int64_t pos, std::int32_t count, const char* message) {
        if (left(b_, pos) < 8 * std::int64_t{count}) fail(message);
        return pos + 8 * std::int64_t{count};
    }

    // Takes one byte of the data area. part_ is 0 while looking for a record word and 1 from there
    // on; decisions fall on the fourth byte of a word, when q is 3. Chunks start at multiples of 4
    // from the data area, so q stays in step across them. The two middle bytes of a record word
    // are not looked at.
    void step(std::int64_t chunk, std::int64_t i) {
        int q = int(i % 4);
        int byte = b_[static_cast<std::size_t>(chunk + i)];
        if (part_ == 0) {
            if (q == 0) type_ = byte;
            else if (q == 3 && byte == 0x80) part_ = 1, partbytes_ = 0, partbyte_ = 0;
        }
        // The body is used up, so this word must be the next record word. A last byte of 0 goes
        // back to searching; anything else but 0x80 fails.
        if (part_ == 1 && partbyte_ >= partbytes_) {
            if (q == 0) type_ = byte;
            else if (q == 3 && byte != 0x80) {
                if (byte != 0) fail(format("Expected 0x80, type = 0x%0X\n", unsigned(type_)));
                part_ = 0;
            }
        }
        if (part_ == 1) {
            if (partbyte_ >= partbytes_ && q == 3) {
                auto size = fixed_size(type_);
                if (!size) fail(format("Unknown type %d\n", type_));
                partbytes_ = *size;
                // bc_ is on the fourth byte of the record word, so bc_ - 3 is the word's offset in
                // the data area.
                text += format("\n[%6ld] Type %2d", long(bc_ - 3), type_);
                // The increment at the end of step makes this 0 for the first byte of the body.
                partbyte_ = -1;
            } else if (partbyte_ < partbytes_ && q == 3) {
                field(le32(b_, chunk + i - 3), partbyte_ / 4);
            }
        }
        ++partbyte_;
        ++bc_;
    }

    static int low_byte(std::int32_t v) { return int(std::uint32_t(v) & 0xFF); }
    // The low 16 bits with their sign: 0x00010002 gives 2 and 0x0000FFFF gives -1.
    static int low_half(std::int32_t v) { return int(std::int16_t(std::uint16_t(std::uint32_t(v) & 0xFFFF))); }

    void put(const char* fmt, std::int32_t v) { text += format(fmt, long(v)); }
    void bracket(std::int32_t v) { put(" [%ld]", v); }

    // Prints value n of the current body, counted from 0. Where a value is a count, it lengthens
    // partbytes_ and is not printed, so that step goes on delivering the values that follow.
    void field(std::int32_t v, std::int64_t n) {
        switch (type_) {
        case 1:
            if (n == 0) text += format(" colour=%d", low_byte(v));
            else if (n == 1) partbytes_ += 4 * (low_half(v) + 1);
            else text += " " + vertex(v, false);
            return;
        case 2:
            if (n == 0) put(" tmap=%ld", v);
            else if (n == 1) text += format(" colour=%d", low_byte(v));
            else if (n == 2) partbytes_ += 4 * (low_half(v) + 1);
            else text += " " + vertex(v, true);
            return;
        case 3:
            if (n == 0) {
                // The value indexes the PMP table, so it must be checked before name_at reads
                // there.
                if (v < 0 || v >= pmpcnt_) fail(format("PMP for type 3 out of range (%ld).\n", long(v)));
                text += " " + name_at(b_, pmps_ + 8 * std::int64_t{v});
            } else if (n == 1) put(" size=%ld", v);
            else put(" %ld", v);
            return;
        case 4:
            if (n == 0) {
                if (v < 0 || v >= mipcnt_) fail(format("MIP for type 4 out of range (%ld).\n", long(v)));
                text += " " + name_at(b_, mips_ + 8 * std::int64_t{v});
            } else if (n == 1) text += format(" colour=%d", low_byte(v));
            else bracket(v);
            return;
        case 11:
            if (n == 0) partbytes_ += 4 * low_half(v);
            else bracket(v);
            return;
        case 15: return placement(v, n);
        case 16:
            if (n == 1) partbytes_ += 4 * low_half(v);
            else bracket(v);
            return;
        default: break;
        }
        // Types whose last values are bracketed: the index of the first of them.
        int first_bracketed = 100;
        // Type 5 has 24 bytes, values 0 to 5, so just the last is bracketed; type 8 has 32 bytes,
        // so values 5 to 7 are. Types 12 and 17 keep 100 and get no brackets.
        if (type_ == 5) first_bracketed = 5;
        if (type_ == 6 || type_ == 10) first_bracketed = 5;
        if (type_ == 7 || type_ == 9 || type_ == 13) first_bracketed = 6;
        if (type_ == 8) first_bracketed = 5;
        if (n >= first_bracketed) bracket(v);
        else put(" %ld", v);
    }

    void placement(std::int32_t v, std::int64_t n) {
        static const char* const formats[6] = {" position=(%ld", ",%ld", ",%ld)", " orientation=(%ld", ",%ld", ",%ld)"};
        if (n < 6) return put(formats[n], v);
        // References are negative and count from -1: with 4 names, -4 is the last and -5 fails.
        // Negating in 64 bits keeps the lowest 32-bit value from overflowing.
        if (v >= 0 || -std::int64_t{v} > f3docnt_) fail(format("3DO for type 15 out of range (%ld).\n", long(v)));
        text += " " + name_at(b_, tdos_ + 8 * (-std::int64_t{v} - 1));
    }

    // The offset counts from the start of the data area and may be negative as long as it stays
    // inside the file.
    std::string vertex(std::int32_t offset, bool textured) {
        std::int64_t at = vpos_ + offset;
        if (at < 0) fail("Couldn't seek to vertex information.\n");
        if (left(b_, at) < 20) fail("Couldn't read vertex.\n");
        if (le32(b_, at) != 0) fail("Assumption error - vertex[0] not 0\n");
        long x = le32(b_, at + 4), y = le32(b_, at + 8), z = le32(b_, at + 12);
        std::int32_t w = le32(b_, at + 16);
        // Signed division cuts towards zero: 131077 prints {5,2} and -1 prints {-1,0}.
        if (textured) return format("(%ld,%ld,%ld {%ld,%ld})", x, y, z, long(w % 65536), long(w / 65536));
        return format("(%ld,%ld,%ld)", x, y, z);
    }

    const Bytes& b_;
    std::int32_t length1_ = 0, mipcnt_ = 0, pmpcnt_ = 0, f3docnt_ = 0;
    std::int64_t mips_ = 0, pmps_ = 0, tdos_ = 0, vpos_ = 0;
    int part_ = 0, type_ = 0;
    // partbytes_ is the body length known so far, partbyte_ the offset of the current byte in the
    // body, and bc_ the bytes taken since the data area began.
    std::int64_t partbytes_ = 0, partbyte_ = 0, bc_ = 0;
};

// --- the record scanner, over bytes -------------------------------------------------

struct Cursor {
    const Bytes& b;
    std::int64_t pos = 0;

    bool at_eof() const { return pos >= size_of(b); }

    // The search of the converter and the editor: whole 4-byte steps.
    bool findrecord(int maxtype) {
        // Ends with pos on the accepted word, not behind it. Reaching the end exactly returns
        // false, but a tail of 1 to 3 bytes fails.
        while (!at_eof()) {
            if (left(b, pos) < 4) fail("Couldn't read value\n");
            int t = b[static_cast<std::size_t>(pos)];
            bool accepted = t >= 1 && t <= maxtype && b[static_cast<std::size_t>(pos + 1)] == 0 &&
                            b[static_cast<std::size_t>(pos + 2)] == 0 && b[static_cast<std::size_t>(pos + 3)] == 0x80;
            if (accepted) return true;
            pos += 4;
        }
        return false;
    }

    // A record word: type byte, mid bytes, marker byte; whether it is one.
    bool record_word(int& otype) {
        // The order of the tests picks the message: none left, then 1 or 2, then 3.
        if (left(b, pos) < 1) fail("Couldn't read object type value\n");
        if (left(b, pos) < 3) fail("Couldn't read mid type\n");
        if (left(b, pos) < 4) fail("Couldn't read object type rest\n");
        otype = b[static_cast<std::size_t>(pos)];
        bool is_word = b[static_cast<std::size_t>(pos + 1)] == 0 && b[static_cast<std::size_t>(pos + 2)] == 0 &&
                       b[static_cast<std::size_t>(pos + 3)] == 0x80;
        // The word is passed even if it is no record word, so a caller that loops on this always
        // moves on.
        pos += 4;
        return is_word;
    }

    std::int32_t value(const char* message) {
        if (left(b, pos) < 4) fail(message);
        pos += 4;
        return le32(b, pos - 4);
    }
};

// --- the conversion --------------------------------------------------------------------

std::string number(double v) { return format("%7.3f", v); }

// Only the low byte picks the entry, 4 table bytes each, printed third byte first: colour 0x105 is
// entry 5 and prints bytes 22, 21 and 20.
std::string colour_line(std::int32_t colour) {
    auto c = static_cast<std::size_t>(std::uint32_t(colour) & 0xFF) * 4;
    const auto& t = meshconv::def_coltab;
    return "( " + number(t[c + 2] / 255.0) + " " + number(t[c + 1] / 255.0) + " " + number(t[c] / 255.0) + " )\n";
}

class Conversion {
public:
    explicit Conversion(const Bytes& b) : c_{b} {}

    std::string run() {
        if (c_.b.size() < 20) fail("Couldn't read 3do header\n");
        // Summed in 64 bits and without a limit on the counts. Counts of 1, 2 and 3 put the data
        // area at 20 + 48 = 68.
        vpos_ = 20 + 8 * (std::int64_t{le32(c_.b, 8)} + le32(c_.b, 12) + le32(c_.b, 16));
        if (vpos_ < 0) fail("Couldn't save begin of vertex table\n");
        c_.pos = vpos_;
        // The search is for the first record of types 1 to 4 only; from there each word is tried
        // in turn and those that are no record word are passed over. If none is found, the shell
        // is empty and not a failure.
        if (c_.findrecord(4)) {
            while (!c_.at_eof()) {
                int otype = 0;
                if (c_.record_word(otype)) record(otype);
            }
        }
        // The totals stand at the top of the text, so the three sections are collected apart and
        // joined once the walk is done.
        return format("shell {; Vertices = %" PRId64 ", Faces = %" PRId64 "\n", nvertices_, nfaces_) + "vertex {\n" +
               vertices_ + "}\nfaces {\n" + faces_ + "}\nface_colors {\n" + colours_ + "}\n}\n";
    }

private:
    void record(int otype) {
        switch (otype) {
        case 1: return face(false);
        case 2: return face(true);
        case 11: return skip_values("Couldn't skip type 0x0B bytes\n");
        // The count is the second value here, so the first is stepped over before skip_values
        // reads it.
        case 16: c_.pos += 4; return skip_values("Couldn't skip type 0x10 bytes\n");
        default: break;
        }
        auto size = fixed_size(otype);
        if (!size) fail(format("Unknown type %d\n", otype));
        if (left(c_.b, c_.pos) < *size) fail("Couldn't read partbytes\n");
        c_.pos += *size;
    }

    void skip_values(const char* message) {
        std::int32_t count = c_.value("Couldn't read value count\n");
        if (count < 0) fail(message);
        // This may go past the end of the file without a failure; at_eof then ends the loop in
        // run. A body of fixed size that doesn't fit does fail.
        c_.pos += 4 * std::int64_t{count};
    }

    void face(bool textured) {
        ++nfaces_;
        int header = textured ? 12 : 8;
        if (left(c_.b, c_.pos) < header) fail(textured ? "Couldn't read T02 header\n" : "Couldn't read T01 header\n");
        // Colour and count are the last two values of the header, at offsets 0 and 4 for type 1
        // and 4 and 8 for type 2.
        std::int32_t colour = le32(c_.b, c_.pos + header - 8);
        std::int32_t vertices = le32(c_.b, c_.pos + header - 4);
        c_.pos += header;
        colours_ += colour_line(colour);
        faces_ += format("%" PRId64, std::int64_t{vertices} + 1);
        // The count is one less than the corners, hence <=, and all 32 bits count, where the
        // listing takes the low 16. The 64-bit k lets the loop end even at the largest count; -1
        // gives a face of 0 corners.
        for (std::int64_t k = 0; k <= vertices; ++k) {
            faces_ += format(" %" PRId64, nvertices_);
            std::int64_t at = vpos_ + c_.value("Couldn't get vertex offset\n");
            if (at < 0) fail("Couldn't seek to vertex\n");
            if (left(c_.b, at) < 20) fail("Couldn't read vertex\n");
            // Every corner writes a vertex of its own, even for an offset used before, so face
            // indices simply run on. A stored 150000 prints as 1.500.
            vertices_ += "( " + number(le32(c_.b, at + 4) / 100000.0) + " " + number(le32(c_.b, at + 8) / 100000.0) +
                         " " + number(le32(c_.b, at + 12) / 100000.0) + " )\n";
            ++nvertices_;
        }
        faces_ += "\n";
    }

    Cursor c_;
    std::int64_t vpos_ = 0, nvertices_ = 0, nfaces_ = 0;
    std::string vertices_, faces_, colours_;
};

// --- the editor's walk ---------------------------------------------------------------------

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Compares at most 8 characters, a shorter name counting as ended by NUL, so two names that differ
// only from the ninth on are the same. Case matters; callers pass both through upper first.
bool same_name(const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < 8; ++i) {
        char ca = i < a.size() ? a[i] : '\0', cb = i < b.size() ? b[i] : '\0';
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
    return true;
}

void walk(Cursor& c, const std::vector<std::string>& fnames, const std::string& objname, Placements& p) {
    if (!c.findrecord(15)) return;
    while (!c.at_eof()) {
        int otype = 0;
        // After a placement the next word is read without a search, so anything there but a record
        // word fails.
        if (!c.record_word(otype)) fail("Unknown value\n");
        if (otype != 15) {
            // The search starts right behind the word, so the other record's body is searched too,
            // not skipped. The result can be ignored: false means the end, where the loop stops.
            c.findrecord(15);
            continue;
        }
        if (left(c.b, c.pos) < 28) fail("Couldn't read T0F segment\n");
        // -1 becomes index 0. A reference of 0 or more, or beyond the names, matches nothing and
        // is passed over, where the listing fails.
        std::int64_t k = -std::int64_t{le32(c.b, c.pos + 24)} - 1;
        if (k >= 0 && k < std::int64_t(fnames.size()) && same_name(fnames[static_cast<std::size_t>(k)], objname))
            p.bodies.push_back(static_cast<std::size_t>(c.pos));
        c.pos += 28;
    }
}

}  // namespace

Result listing(const Bytes& file) {
    // Declared outside the try, so the text listed before a failure is still returned.
    Listing l(file);
    try {
        l.run();
        return {0, "", l.text};
    } catch (const Failure& f) {
        return {3, f.message, l.text};
    }
}

Result conversion(const Bytes& file) {
    try {
        return {0, "", Conversion(file).run()};
    } catch (const Failure& f) {
        return {3, f.message, ""};
    }
}

std::string cut_short_warning(const Bytes& file) {
    if (size_of(file) < 20) return {};
    std::int64_t length1 = le32(file, 0);
    std::int64_t data_area = 20 + 8 * (std::int64_t{le32(file, 8)} + le32(file, 12) + le32(file, 16));
    std::int64_t present = left(file, data_area);
    // A negative length in the header never warns, as present is at least 0.
    if (present >= length1) return {};
    return "Data area shorter than its header says: " + std::to_string(present) + " of " + std::to_string(length1) +
           " bytes\n";
}

Placements placements(const Bytes& file, const std::string& object) {
    Placements p;
    try {
        std::string objname = upper(object);
        // Cuts at the first dot, not at the extension: "car.3do" becomes "CAR" and "a.b.3do"
        // becomes "A". Without ".3DO" the name stays whole.
        if (objname.find(".3DO") != std::string::npos) objname = objname.substr(0, objname.find('.'));
        if (file.size() < 20) fail("Couldn't read 3do header\n");
        std::int32_t counts[3] = {le32(file, 8), le32(file, 12), le32(file, 16)};
        if (counts[2] > 100) fail("Too many files referenced\n");
        Cursor c{file, 20};
        std::vector<std::string> fnames;
        bool found = false;
        // If negative counts bring the sum to 0 or less, no names are read and the object isn't
        // found. Otherwise a negative count merely leaves its own table out.
        if (std::int64_t{counts[0]} + counts[1] + counts[2] > 0) {
            const char* messages[3] = {"Couldn't read mip filename\n", "Couldn't read pmp filename\n",
                                       "Couldn't read 3do filename\n"};
            for (int t = 0; t < 3; ++t)
                for (std::int32_t k = 0; k < counts[t]; ++k) {
                    if (left(file, c.pos) < 8) fail(messages[t]);
                    if (t == 2) {
                        fnames.push_back(upper(name_at(file, c.pos)));
                        found = found || same_name(fnames.back(), objname);
                    }
                    c.pos += 8;
                }
        }
        if (!found) fail("Couldn't find " + object + "\n");
        walk(c, fnames, objname, p);
    } catch (const Failure& f) {
        // Bodies found before the failure stay in p beside the status.
        p.status = 3;
        p.message = f.message;
    }
    return p;
}

}  // namespace reference
