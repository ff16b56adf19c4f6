#include "meshplace/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <unordered_map>

#include "interchange/byte_input.hpp"
#include "interchange/gltf_scene.hpp"
#include "meshplace/placement_scene.hpp"
#include "meshplace/placement_table.hpp"
#include "meshplace/track_file.hpp"
#include "meshplace/track_names.hpp"
#include "meshplace/track_walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/command_line.hpp"
#include "objfile/cp437.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "objfile/input_stream.hpp"
#include "objfile/object_files.hpp"
#include "objfile/version.hpp"

namespace meshplace {

namespace {

using objfile::BufferedFile;
using objfile::fatalexit;

constexpr std::string_view help_text =
    "Usage: meshplace TRACK OBJECT\n"
    "       meshplace --list [--json] TRACK [OBJECT]\n"
    "       meshplace --apply [--dry-run] EDITS TRACK\n"
    "       meshplace --help | --version\n"
    "\n"
    "Edits the placements of OBJECT in the track file TRACK on an 80x25 screen, one\n"
    "after the other: position x, y, z and orientation h, v1, v2, each placement\n"
    "written back as soon as its six fields are done. TRACK gets \".3DO\" when it\n"
    "holds no such extension.\n"
    "\n"
    "  --list     print the placements of TRACK (those of OBJECT, when given) as CSV\n"
    "             with the header line data_offset,file_offset,object,x,y,z,h,v1,v2\n"
    "  --json     with --list: print them as a JSON array of objects with these keys\n"
    "  --apply    rewrite the placements that the rows of EDITS name (CSV or JSON as\n"
    "             --list prints it; \"-\" reads standard input). A row names a\n"
    "             placement by its data offset and must give the object placed\n"
    "             there; a value column left out keeps its values. When any row is\n"
    "             bad, nothing is written. EDITS may also be a glTF scene (.glb or\n"
    "             .gltf, exported with its custom properties) in which placed\n"
    "             objects were moved: its nodes name the placements.\n"
    "  --dry-run  with --apply: show what would change and write nothing\n"
    "  --help     show this help and exit (also -h)\n"
    "  --version  show the version and exit (also -V)\n"
    "\n"
    "Options may follow the files; \"--\" ends them.\n"
    "\n"
    "Exit status: 0 after a complete run, 3 after any failure.\n";

// The six values of a body as the table has them, x to v2.
Values values_of(const objfile::T0F_SEGMENT& seg) {
    return {seg.position[0], seg.position[1], seg.position[2], seg.orientation[0], seg.orientation[1],
            seg.orientation[2]};
}

void set_values(objfile::T0F_SEGMENT& seg, const Values& v) {
    for (int i = 0; i < 3; ++i) {
        seg.position[i] = v[static_cast<std::size_t>(i)];
        seg.orientation[i] = v[static_cast<std::size_t>(i) + 3];
    }
}

// A name of the track as text: code page 437 as UTF-8.
std::string name_text(const std::string& name) { return objfile::cp437_to_utf8(name); }

// The same for standard output: on a terminal, with its control codes
// shown as '?'.
std::string shown_name(const std::string& name, bool on_terminal) {
    return on_terminal ? objfile::terminal_safe_utf8(name_text(name)) : name_text(name);
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// --- listing ---

void list_placements(const BatchCommand& command, objfile::OutBuffer& out, bool on_terminal) {
    auto fd = open_track_to_read(command.operands[0]);
    unsigned char header[objfile::header_size], body[objfile::placement_size];
    TrackHead track = read_track_head(*fd, header);
    std::optional<std::string> objname;
    if (command.operands.size() == 2) {
        objname = track.listed_object(command.operands[1]);
        if (!objname) fatalexit("Couldn't find " + command.operands[1] + "\n");
    }
    auto table = command.json ? json_table(out) : csv_table(out);
    try {
        walk_placements(*fd, body, [&](std::int64_t toff, const unsigned char* placement) {
            const std::string* name = track.placed_name(placement);
            if (name == nullptr || (objname && !names_match(*name, *objname))) return;
            PlacementRow row;
            row.data_offset = toff - track.data_start;
            row.file_offset = toff;
            row.object = shown_name(*name, on_terminal && !command.json);  // JSON escapes them itself
            row.values = values_of(objfile::T0F_SEGMENT::decode(placement));
            table->row(row);
        });
    } catch (const objfile::Fatal&) {
        table->finish();
        out.flush();
        throw;
    }
    table->finish();
}

// --- applying ---

// What a batch does to one placement: where it is, the entry of the name
// table that its body selects, and its values before and after; `changed`
// has a bit for each value that changes, x first.
struct Change {
    std::int64_t toff = 0;
    std::size_t name = 0;
    std::uint8_t changed = 0;
    Values before{}, after{};
};

static_assert(objfile::max_names <= 256, "a name's entry is kept in a byte");

// The changes of a batch in file order, a few bytes each: how far the
// placement lies from the one before, its name's entry, which values
// change, and those values before and after. The plan keeps nothing else
// of a placement: the bodies are read again when they are written.
class ChangeLog {
public:
    void add(Change change) {
        put_number(static_cast<std::uint64_t>(change.toff - last_toff_));
        last_toff_ = change.toff;
        bytes_.push_back(static_cast<unsigned char>(change.name));
        change.changed = 0;
        for (std::size_t i = 0; i < value_count; ++i)
            if (change.before[i] != change.after[i]) change.changed = static_cast<std::uint8_t>(change.changed | 1u << i);
        bytes_.push_back(change.changed);
        for (std::size_t i = 0; i < value_count; ++i)
            if (change.changed >> i & 1u) {
                put_value(change.before[i]);
                put_value(change.after[i]);
            }
        ++count_;
    }
    std::size_t size() const { return count_; }

    // The changes read back in order; of a value that does not change, 0
    // before and after.
    class Reader {
    public:
        explicit Reader(const ChangeLog& log) : log_(&log) {}
        // The next change; false after the last.
        bool next(Change& change) {
            if (at_ == log_->bytes_.size()) return false;
            std::uint64_t step = 0;
            for (int shift = 0;; shift += 7) {
                unsigned char b = byte();
                step |= std::uint64_t{b & 0x7Fu} << shift;
                if ((b & 0x80u) == 0) break;
            }
            toff_ += static_cast<std::int64_t>(step);
            change = {};
            change.toff = toff_;
            change.name = byte();
            change.changed = byte();
            for (std::size_t i = 0; i < value_count; ++i)
                if (change.changed >> i & 1u) {
                    change.before[i] = value();
                    change.after[i] = value();
                }
            return true;
        }

    private:
        unsigned char byte() { return log_->bytes_[at_++]; }
        std::int32_t value() {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
            return static_cast<std::int32_t>(v);
        }

        const ChangeLog* log_;
        std::size_t at_ = 0;
        std::int64_t toff_ = 0;
    };

private:
    void put_number(std::uint64_t n) {
        for (; n >= 0x80; n >>= 7) bytes_.push_back(static_cast<unsigned char>(n | 0x80));
        bytes_.push_back(static_cast<unsigned char>(n));
    }
    void put_value(std::int32_t value) {
        auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }

    std::deque<unsigned char> bytes_;  // grows a block at a time, never copied
    std::size_t count_ = 0;
    std::int64_t last_toff_ = 0;
};

// The entry of the name table that a placement's body selects (it selects one).
std::size_t name_entry(const TrackHead& track, const unsigned char* body) {
    return static_cast<std::size_t>(track.placed_name(body) - track.names.data());
}

// The bad rows of a batch: how many, and the first of them by line.
class BadRows {
public:
    static constexpr std::size_t shown = 20;

    void add(std::int64_t line, std::string message) {
        ++count_;
        if (first_.size() == shown && line >= first_.back().line) return;
        auto after = std::upper_bound(first_.begin(), first_.end(), line,
                                      [](std::int64_t l, const BadRow& row) { return l < row.line; });
        first_.insert(after, {line, std::move(message)});
        if (first_.size() > shown) first_.pop_back();
    }
    std::size_t count() const { return count_; }
    const std::vector<BadRow>& first() const { return first_; }

private:
    std::size_t count_ = 0;
    std::vector<BadRow> first_;
};

// Why no placement stands at a row's data offset: the record word found
// there is of another type, or there is none.
std::string no_placement(BufferedFile& fd, const TrackHead& track, std::int64_t data_offset) {
    std::string at = "data offset " + std::to_string(data_offset);
    unsigned char word[objfile::record_word_size];
    std::int64_t toff = track.data_start + data_offset;
    if (data_offset <= fd.size() - track.data_start - objfile::record_word_size &&
        fd.read_at(toff, word, sizeof word) == sizeof word) {
        objfile::RecordWord rw{word[0], static_cast<std::int16_t>(word[1] | word[2] << 8), word[3]};
        if (rw.is_record_word() && objfile::fixed_body_size(rw.otype))
            return "the record at " + at + " is of type " + std::to_string(rw.otype) + ", not a placement";
    }
    return "no placement begins at " + at;
}

// What a scene's row does to the placement it names, into `change`; or why
// it cannot be applied. A node that leaves a placement of no name as it is
// asks nothing of it.
std::optional<std::string> scene_change(const SceneRow& row, const unsigned char* body, const TrackHead& track,
                                        Change& change) {
    change.before = values_of(objfile::T0F_SEGMENT::decode(body));
    if (auto fault = scene_values(row, change.before, change.after)) return fault;
    const std::string* name = track.placed_name(body);
    if (name == nullptr) {
        if (change.after == change.before) return std::nullopt;
        return "the placement at data offset " + std::to_string(row.data_offset) + " selects no 3DO name";
    }
    change.name = name_entry(track, body);
    std::string object = name_text(*name);
    if (row.names_object && objfile::upper(object) != objfile::upper(row.object))
        return "the placement at data offset " + std::to_string(row.data_offset) + " places \"" + object +
               "\", not " + quoted_field(row.object);
    return std::nullopt;
}

// A row of a table of edits as the plan keeps it, in 48 bytes. Of its
// object the plan keeps, in a text of its own, what a message shows and
// what a name is compared with; a row whose object is that of the row
// before shares it.
struct PlannedRow {
    std::int64_t data_offset = 0;
    std::int64_t line = 0;
    Values values{};  // those given; the others 0
    std::uint64_t object_at : 40 = 0;          // in the text of objects
    std::uint64_t object_size : 6 = 0;         // what is kept of it
    std::uint64_t object_cut : 1 = 0;          // it is longer than what is kept
    std::uint64_t object_has_3do : 1 = 0;      // it holds ".3DO", in any case
    std::uint64_t given : value_count = 0;     // a bit for each value given, x first
    std::uint64_t wrong_file_offset : 1 = 0;   // it gives a file offset that is not its placement's
    std::uint64_t met : 1 = 0;                 // the walk met its placement
};
static_assert(sizeof(PlannedRow) == 48);

// The rows of the edits as they are read. A row that names a data offset
// already named, or one beyond the data area, is bad at once; so the rows
// kept are at most one for each byte of the data area, and the bad rows
// kept are those shown, whatever the length of the edits.
class PlannedRows : public EditsSink {
public:
    PlannedRows(BufferedFile& fd, const TrackHead& track)
        : fd_(fd), track_(track), last_word_(fd.size() - track.data_start - objfile::record_word_size) {}

    void row(Edit edit) override {
        if (edit.data_offset > last_word_)
            return bad.add(edit.line, no_placement(fd_, track_, edit.data_offset));
        if (auto first = find(edit.data_offset))
            return bad.add(edit.line, "data offset " + std::to_string(edit.data_offset) + " is named again (first on line " +
                                          std::to_string(rows[*first].line) + ")");
        PlannedRow row;
        row.data_offset = edit.data_offset;
        row.line = edit.line;
        for (std::size_t i = 0; i < value_count; ++i)
            if (edit.values[i]) {
                row.values[i] = *edit.values[i];
                row.given = row.given | 1u << i;
            }
        keep_object(edit.object, row);
        if (edit.file_offset && *edit.file_offset != track_.data_start + edit.data_offset) {
            row.wrong_file_offset = 1;
            wrong_file_offsets_.emplace_back(rows.size(), *edit.file_offset);
        }
        rows.push_back(row);
        index_.add(rows, rows.size() - 1);
    }
    void bad_row(BadRow row) override { bad.add(row.line, std::move(row.message)); }

    // The number of the row that names `data_offset`, if one does.
    std::optional<std::size_t> find(std::int64_t data_offset) const { return index_.find(data_offset, rows); }

    // Whether the object of row `n` stands for a name, in capitals, as the
    // listing shows it or as the editor takes it ("tree.3do").
    bool names(std::size_t n, std::string_view name_upper) const {
        const PlannedRow& row = rows[n];
        std::string kept = objfile::upper(object(row));
        if (!row.object_cut && kept == name_upper) return true;
        if (!row.object_has_3do) return false;
        std::size_t dot = kept.find('.');
        return dot != std::string::npos && std::string_view(kept).substr(0, dot) == name_upper;
    }
    // The object of row `n` as a message shows it.
    std::string shown_object(std::size_t n) const { return quoted_field(object(rows[n])); }
    // The file offset that row `n` gives, when it is not its placement's.
    std::int64_t wrong_file_offset(std::size_t n) const {
        auto found = std::lower_bound(wrong_file_offsets_.begin(), wrong_file_offsets_.end(), n,
                                      [](const auto& given, std::size_t row) { return given.first < row; });
        return found->second;
    }

    std::deque<PlannedRow> rows;  // grows a block at a time, never copied
    BadRows bad;

private:
    // As much of an object as a message shows of it (see `quoted_field`,
    // which looks at most at the first character that begins in its bytes)
    // and more than any name has (8 bytes of code page 437 as UTF-8).
    static constexpr std::size_t kept_object_bytes = shown_field_bytes + 4;
    static_assert(kept_object_bytes > 3 * objfile::name_entry_length && kept_object_bytes < 64);

    std::string_view object(const PlannedRow& row) const {
        return std::string_view(objects_).substr(row.object_at, row.object_size);
    }
    void keep_object(std::string_view object, PlannedRow& row) {
        std::string_view kept = object.substr(0, kept_object_bytes);
        row.object_cut = kept.size() < object.size();
        row.object_has_3do = objfile::upper(object).find(".3DO") != std::string::npos;
        if (std::string_view(objects_).substr(last_object_at_) != kept) {
            last_object_at_ = objects_.size();
            objects_.append(kept);
        }
        row.object_at = last_object_at_;  // below 2^40: at most max_rows objects of kept_object_bytes
        row.object_size = kept.size();
    }

    BufferedFile& fd_;
    const TrackHead& track_;
    std::int64_t last_word_;  // the data offset of the last record word the data area can hold
    OffsetIndex index_;
    std::string objects_;
    std::size_t last_object_at_ = 0;
    std::vector<std::pair<std::size_t, std::int64_t>> wrong_file_offsets_;  // by row number
};

// Why row `n` cannot be applied to the placement it names, or nothing. The
// object may be given as the listing shows it or as the editor takes it
// ("tree.3do").
std::optional<std::string> mismatch(const PlannedRows& planned, std::size_t n, const unsigned char* body,
                                    const TrackHead& track) {
    const PlannedRow& row = planned.rows[n];
    auto at = [&] { return "data offset " + std::to_string(row.data_offset); };
    const std::string* name = track.placed_name(body);
    if (name == nullptr) return "the placement at " + at() + " selects no 3DO name";
    std::string placed = name_text(*name);
    if (!planned.names(n, objfile::upper(placed)))
        return "the placement at " + at() + " places \"" + placed + "\", not " + planned.shown_object(n);
    if (row.wrong_file_offset)
        return "file offset " + std::to_string(planned.wrong_file_offset(n)) + " is not that of " + at() + " (" +
               std::to_string(track.data_start + row.data_offset) + ")";
    return std::nullopt;
}

// The changes the rows make, in file order; every row that cannot be
// applied is added to the bad rows.
ChangeLog plan_changes(PlannedRows& planned, BufferedFile& fd, const TrackHead& track) {
    ChangeLog changes;
    unsigned char body[objfile::placement_size];
    walk_placements(fd, body, [&](std::int64_t toff, const unsigned char* placement) {
        auto n = planned.find(toff - track.data_start);
        if (!n) return;
        PlannedRow& row = planned.rows[*n];
        row.met = 1;
        if (auto fault = mismatch(planned, *n, placement, track)) return planned.bad.add(row.line, *fault);
        Change change;
        change.toff = toff;
        change.name = name_entry(track, placement);
        change.before = change.after = values_of(objfile::T0F_SEGMENT::decode(placement));
        for (std::size_t i = 0; i < value_count; ++i)
            if (row.given >> i & 1u) change.after[i] = row.values[i];
        if (change.after != change.before) changes.add(change);
    });
    for (const PlannedRow& row : planned.rows)
        if (!row.met) planned.bad.add(row.line, no_placement(fd, track, row.data_offset));
    return changes;
}

// The changes the rows of a scene make, in file order, planned as the walk
// meets the placements; every row that cannot be applied is added to the
// bad rows.
class ScenePlanner {
public:
    ScenePlanner(const SceneEdits& scene, const TrackHead& track, BadRows& bad)
        : scene_(scene), track_(track), bad_(bad), met_(scene.rows.size()) {
        // A data offset once: the scene's reading sees to it.
        for (std::size_t n = 0; n < scene.rows.size(); ++n) index_.add(scene.rows, n);
    }

    void placement(std::int64_t toff, const unsigned char* body) {
        auto n = index_.find(toff - track_.data_start, scene_.rows);
        if (!n) return;
        const SceneRow& row = scene_.rows[*n];
        met_[*n] = true;
        Change change;
        change.toff = toff;
        if (auto fault = scene_change(row, body, track_, change)) return bad_.add(row.node, *fault);
        if (change.after != change.before) changes.add(change);
    }

    // After the walk: the rows that named no placement.
    void finish(BufferedFile& fd) {
        for (std::size_t n = 0; n < met_.size(); ++n)
            if (!met_[n]) bad_.add(scene_.rows[n].node, no_placement(fd, track_, scene_.rows[n].data_offset));
    }

    ChangeLog changes;

private:
    const SceneEdits& scene_;
    const TrackHead& track_;
    BadRows& bad_;
    OffsetIndex index_;
    std::vector<bool> met_;
};

// The bodies of a batch as its log of changes makes them.
class LoggedBodies : public BatchBodies {
public:
    explicit LoggedBodies(const ChangeLog& changes) : changes_(changes), reader_(changes) {}

    std::size_t count() const override { return changes_.size(); }
    void rewind() override { reader_ = ChangeLog::Reader(changes_); }
    std::optional<std::int64_t> next() override {
        if (!reader_.next(change_)) return std::nullopt;
        return change_.toff + objfile::record_word_size;
    }
    void rewrite(unsigned char* body) const override {
        auto segment = objfile::T0F_SEGMENT::decode(body);
        Values values = values_of(segment);
        for (std::size_t i = 0; i < value_count; ++i)
            if (change_.changed >> i & 1u) values[i] = change_.after[i];
        set_values(segment, values);
        segment.encode(body);
    }

private:
    const ChangeLog& changes_;
    ChangeLog::Reader reader_;
    Change change_;
};

// The name of the edits file in messages.
std::string edits_name(const std::string& edits_path) { return edits_path == "-" ? "(standard input)" : edits_path; }

// The rows of a table are told by their lines, those of a scene by their
// nodes.
[[noreturn]] void refuse(const BadRows& bad, const std::string& edits_path, const SceneEdits* scene = nullptr) {
    std::string where = edits_name(edits_path);
    const char* one = scene ? "bad node" : "bad row";
    const char* many = scene ? "bad nodes" : "bad rows";
    std::string message;
    for (const BadRow& row : bad.first()) {
        message += where;
        if (scene) {
            message += ": ";
            message += node_label(*scene, row.line);
        } else {
            message += ':';
            message += std::to_string(row.line);
        }
        message += ": " + row.message + "\n";
    }
    if (bad.count() > bad.first().size())
        message += "\xE2\x80\xA6 and " + plural(bad.count() - bad.first().size(), scene ? "more bad node" : "more bad row",
                                                 scene ? "more bad nodes" : "more bad rows") + "\n";
    fatalexit(message + "Nothing written: " + plural(bad.count(), one, many) + "\n");
}

// The edits file read a block at a time; a read error ends the run. The
// first block is read at once, so that a file that cannot be read at all
// (a directory) fails before the track is opened.
class EditsFile : public EditsInput {
public:
    explicit EditsFile(const std::string& path) : path_(path), stream_(objfile::InputStream::open(path)) {
        if (!stream_) fail();
        first_.resize(64 * 1024);
        first_.resize(read_stream(first_.data(), first_.size()));
    }
    std::size_t read(char* dst, std::size_t n) override {
        if (first_taken_ == first_.size()) return read_stream(dst, n);
        n = std::min(n, first_.size() - first_taken_);
        std::memcpy(dst, first_.data() + first_taken_, n);
        first_taken_ += n;
        return n;
    }
    // Passes over bytes after the first block without reading them, where
    // the file allows it: the count, or nullopt.
    std::optional<std::int64_t> skip(std::int64_t n) {
        if (first_taken_ < first_.size()) return std::nullopt;
        std::int64_t passed = stream_->skip(n);
        if (passed < 0) return std::nullopt;
        return passed;
    }

private:
    std::size_t read_stream(char* dst, std::size_t n) {
        std::int64_t got = stream_->read(dst, n);
        if (got < 0) fail();
        return static_cast<std::size_t>(got);
    }
    [[noreturn]] void fail() { fatalexit("Couldn't read edits file " + path_ + ": " + std::strerror(errno) + "\n"); }

    std::string path_;
    std::unique_ptr<objfile::InputStream> stream_;
    std::string first_;
    std::size_t first_taken_ = 0;
};

// The edits file for the reader of a scene.
class EditsBytes : public interchange::ByteSource {
public:
    explicit EditsBytes(EditsFile& file) : file_(file) {}
    std::size_t read(char* dst, std::size_t n) override { return file_.read(dst, n); }
    std::optional<std::int64_t> skip(std::int64_t n) override { return file_.skip(n); }

private:
    EditsFile& file_;
};

// The edits file for the reader of a table, through the bytes that were
// looked at to tell a scene.
class LookedAt : public EditsInput {
public:
    explicit LookedAt(interchange::ByteInput& input) : input_(input) {}
    std::size_t read(char* dst, std::size_t n) override { return input_.take(dst, n); }

private:
    interchange::ByteInput& input_;
};

// The line of the first '{' of a JSON document, among the bytes looked at.
std::int64_t line_of_brace(std::string_view start) {
    return 1 + std::count(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(std::min(start.find('{'), start.size())), '\n');
}

// Placements that the walk meets while a scene is still being read, kept
// for when it is: at most this many, then the walk waits for the scene.
constexpr std::size_t max_early_placements = std::size_t{1} << 18;

struct EarlyPlacement {
    std::int64_t toff;
    std::array<unsigned char, objfile::placement_size> body;
};

void show_change(objfile::OutBuffer& out, const Change& change, const TrackHead& track, bool on_terminal) {
    out.put("data offset ");
    out.put_int(change.toff - track.data_start);
    out.put(", file offset ");
    out.put_int(change.toff);
    out.put(", ");
    out.put(shown_name(track.names[change.name], on_terminal));
    out.put(':');
    const Values& before = change.before;
    const Values& after = change.after;
    const char* separator = " ";
    for (std::size_t i = 0; i < value_count; ++i) {
        if (before[i] == after[i]) continue;
        out.put(separator);
        out.put(value_name(i));
        out.put(' ');
        out.put_int(before[i]);
        out.put(" -> ");
        out.put_int(after[i]);
        separator = ", ";
    }
    out.put('\n');
}

// A scene read on a thread of its own while the track is walked, its rows
// applied to the placements met meanwhile once it is read; the changes, and
// the count of the track's placements. A failure of the scene comes first,
// as if it had been read before the track was opened. A JSON object that
// is no glTF file is refused as no table of edits either.
ChangeLog plan_scene(interchange::ByteInput& input, interchange::SceneForm form, const std::string& edits_path,
                               const BatchCommand& command, std::unique_ptr<BufferedFile>& fd, TrackHead& track,
                               std::optional<SceneEdits>& scene, BadRows& bad, std::int64_t& placements) {
    std::int64_t brace_line = line_of_brace(input.peek(max_row_bytes));
    auto reading = std::async(std::launch::async, [&] { return read_scene_edits(input, form, edits_name(edits_path)); });
    bool read = false;
    std::optional<ScenePlanner> planner;
    std::vector<EarlyPlacement> early;
    auto start_planning = [&] {
        read = true;
        scene = reading.get();
        if (!scene) {
            bad.add(brace_line, "the edits must be a JSON array of objects");
            return false;
        }
        for (const BadRow& row : scene->bad) bad.add(row.line, row.message);
        planner.emplace(*scene, track, bad);
        for (const EarlyPlacement& met : early) planner->placement(met.toff, met.body.data());
        early = {};
        return true;
    };
    try {
        fd = command.dry_run ? open_track_to_read(command.operands[1]) : open_track(command.operands[1]);
        unsigned char header[objfile::header_size];
        track = read_track_head(*fd, header);
        unsigned char body[objfile::placement_size];
        std::int64_t walked = 0;
        walk_placements(*fd, body, [&](std::int64_t toff, const unsigned char* placement) {
            ++walked;
            if (!read) {
                if (early.size() < max_early_placements) {
                    early.push_back({toff, {}});
                    std::copy(placement, placement + objfile::placement_size, early.back().body.begin());
                    return;
                }
                start_planning();
            }
            if (planner) planner->placement(toff, placement);
        });
        if (!read) start_planning();
        placements = walked;
    } catch (const objfile::Fatal&) {
        if (!read) reading.get();  // the scene's failure, if it failed
        throw;
    }
    if (!planner) return {};
    planner->finish(*fd);
    return std::move(planner->changes);
}

void apply_edits(const BatchCommand& command, objfile::OutBuffer& out, bool on_terminal) {
    const std::string& edits_path = command.operands[0];
    EditsFile edits(edits_path);
    // A glTF scene is told by its content: a glb's magic, a JSON object with
    // an asset.
    EditsBytes bytes(edits);
    interchange::ByteInput input(bytes);
    auto form = interchange::scene_form(input);

    std::unique_ptr<BufferedFile> fd;
    TrackHead track;
    std::optional<SceneEdits> scene;
    ChangeLog changes;
    std::int64_t placements = 0;
    if (form) {
        BadRows bad;
        changes = plan_scene(input, *form, edits_path, command, fd, track, scene, bad, placements);
        if (scene && scene->length1 && (*scene->length1 != track.header.length1 || *scene->placements != placements))
            fatalexit(edits_name(edits_path) + " is the scene of another track: it shows " +
                      plural(static_cast<std::size_t>(*scene->placements), "placement", "placements") +
                      " and length1 " + std::to_string(*scene->length1) + ", " + command.operands[1] + " has " +
                      plural(static_cast<std::size_t>(placements), "placement", "placements") + " and length1 " +
                      std::to_string(track.header.length1) + "\nNothing written\n");
        if (bad.count() > 0) refuse(bad, edits_path, scene ? &*scene : nullptr);
    } else {
        fd = command.dry_run ? open_track_to_read(command.operands[1]) : open_track(command.operands[1]);
        unsigned char header[objfile::header_size];
        track = read_track_head(*fd, header);
        PlannedRows planned(*fd, track);
        LookedAt table(input);
        read_edits(table, planned);
        changes = plan_changes(planned, *fd, track);
        if (planned.bad.count() > 0) refuse(planned.bad, edits_path);
    }

    // Each line goes out once its placement is on the disk for good, so
    // that what an interrupted run printed is what it wrote.
    ChangeLog::Reader lines(changes);
    Change change;
    if (command.dry_run) {
        while (lines.next(change)) show_change(out, change, track, on_terminal);
    } else {
        LoggedBodies bodies(changes);
        write_batch(*fd, bodies, [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) {
                lines.next(change);
                show_change(out, change, track, on_terminal);
            }
            out.flush();
        });
    }
    if (scene && placements > static_cast<std::int64_t>(scene->rows.size()))
        out.put("Placements without a node in the scene, left as they are: " +
                std::to_string(placements - static_cast<std::int64_t>(scene->rows.size())) + "\n");
    if (command.dry_run)
        out.put(plural(changes.size(), "placement", "placements") + " would change; nothing written (dry run)\n");
    else
        out.put(plural(changes.size(), "placement", "placements") + " changed\n");
}

}  // namespace

namespace {

constexpr objfile::OptionName batch_options[] = {{"--list"}, {"--apply"}, {"--json"}, {"--dry-run"}};

// A list or an apply with these options and operands; nullopt for any other
// mix, or an option given twice.
std::optional<BatchCommand> batch_of(bool list, bool apply, bool json, bool dry_run, std::vector<std::string> operands) {
    BatchCommand command;
    command.json = json;
    command.dry_run = dry_run;
    command.operands = std::move(operands);
    std::size_t n = command.operands.size();
    if (list && !apply && !dry_run && (n == 1 || n == 2)) {
        command.action = BatchCommand::Action::list;
        return command;
    }
    if (apply && !list && !json && n == 2) {
        command.action = BatchCommand::Action::apply;
        return command;
    }
    return std::nullopt;
}

std::optional<BatchCommand> batch_by_convention(const objfile::CommandLine& line) {
    for (const objfile::OptionName& option : batch_options)
        if (line.count(option.name) > 1) return std::nullopt;
    if (line.fault) return std::nullopt;
    return batch_of(line.count("--list") == 1, line.count("--apply") == 1, line.count("--json") == 1,
                    line.count("--dry-run") == 1, line.operands);
}

// The batch a line meant before the convention: its options first, up to
// the first operand or "--"; every later argument an operand.
std::optional<BatchCommand> batch_as_before(const std::vector<std::string>& args) {
    bool list = false, apply = false, json = false, dry_run = false;
    std::size_t i = 1;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        bool* flag = args[i] == "--list"      ? &list
                     : args[i] == "--apply"   ? &apply
                     : args[i] == "--json"    ? &json
                     : args[i] == "--dry-run" ? &dry_run
                                              : nullptr;
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (flag == nullptr || *flag) return std::nullopt;
        *flag = true;
    }
    return batch_of(list, apply, json, dry_run,
                    {args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end()});
}

}  // namespace

BatchCommand command_of(const std::vector<std::string>& args) {
    objfile::CommandLine line = objfile::read_command_line(args, batch_options);
    BatchCommand command;
    if (line.help || line.version) {
        command.action = line.help ? BatchCommand::Action::help : BatchCommand::Action::version;
        return command;
    }
    if (auto batch = batch_by_convention(line)) return *batch;
    if (auto batch = batch_as_before(args)) return *batch;
    // The editor: on the operands of a line without options, else on the
    // arguments as they stand, as before (a track named --apply included).
    command.action = BatchCommand::Action::edit;
    if (line.options.empty() && !line.fault) command.operands = line.operands;
    else if (!args.empty()) command.operands.assign(args.begin() + 1, args.end());
    return command;
}

int run_batch(const BatchCommand& command, objfile::Sink& out, objfile::Sink& err) {
    try {
        // The lines of an apply are written one by one, without a thread.
        objfile::OutBuffer text(out, "Couldn't write to standard output\n", objfile::OutBuffer::default_capacity,
                                command.action == BatchCommand::Action::apply ? objfile::OutBuffer::Writing::by_caller
                                                                              : objfile::OutBuffer::Writing::in_background);
        switch (command.action) {
        case BatchCommand::Action::help: text.put(help_text); break;
        case BatchCommand::Action::version:
            text.put(std::string("meshplace (meshtools) ") + objfile::meshtools_version + "\n");
            break;
        case BatchCommand::Action::list: list_placements(command, text, out.is_terminal()); break;
        case BatchCommand::Action::apply: apply_edits(command, text, out.is_terminal()); break;
        case BatchCommand::Action::edit: break;  // the editor runs on screen, not here
        }
        text.flush();
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
    return objfile::exit_success;
}

}  // namespace meshplace
