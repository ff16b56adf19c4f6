#include "meshplace/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

struct Change {
    std::int64_t line = 0;
    std::int64_t toff = 0;
    std::int64_t data_offset = 0;
    std::string object;
    objfile::T0F_SEGMENT before, after;
};

// A row of the edits as the plan keeps it: the object only in the forms
// it is compared in (a form longer than any name is left out: it matches
// none) and as a message shows it.
struct Row {
    Edit edit;  // its object left empty
    std::optional<std::string> object, object_stripped;
    std::string object_shown;
};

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
std::optional<std::string> scene_change(const SceneRow& row, const Edit& edit, const unsigned char* body,
                                        const TrackHead& track, Change& change) {
    change.before = change.after = objfile::T0F_SEGMENT::decode(body);
    Values after;
    if (auto fault = scene_values(row, values_of(change.before), after)) return fault;
    set_values(change.after, after);
    const std::string* name = track.placed_name(body);
    if (name == nullptr) {
        if (after == values_of(change.before)) return std::nullopt;
        return "the placement at data offset " + std::to_string(edit.data_offset) + " selects no 3DO name";
    }
    change.object = name_text(*name);
    if (row.names_object && objfile::upper(change.object) != objfile::upper(edit.object))
        return "the placement at data offset " + std::to_string(edit.data_offset) + " places \"" + change.object +
               "\", not " + quoted_field(edit.object);
    return std::nullopt;
}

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
        auto [first, fresh] = named.emplace(edit.data_offset, rows.size());
        if (!fresh)
            return bad.add(edit.line, "data offset " + std::to_string(edit.data_offset) + " is named again (first on line " +
                                          std::to_string(rows[first->second].edit.line) + ")");
        Row row;
        row.object_shown = quoted_field(edit.object);
        row.object = compared_form(objfile::upper(edit.object));
        row.object_stripped = compared_form(object_name(edit.object));
        edit.object.clear();
        row.edit = std::move(edit);
        rows.push_back(std::move(row));
    }
    void bad_row(BadRow row) override { bad.add(row.line, std::move(row.message)); }

    std::vector<Row> rows;
    std::unordered_map<std::int64_t, std::size_t> named;  // data offset -> row
    BadRows bad;

private:
    // The longest name a placement can have: 8 bytes of code page 437 as UTF-8.
    static constexpr std::size_t longest_name = 3 * objfile::name_entry_length;
    static std::optional<std::string> compared_form(std::string name) {
        if (name.size() > longest_name) return std::nullopt;
        return name;
    }

    BufferedFile& fd_;
    const TrackHead& track_;
    std::int64_t last_word_;  // the data offset of the last record word the data area can hold
};

// Why a row cannot be applied to the placement it names, or nothing. The
// object may be given as the listing shows it or as the editor takes it
// ("tree.3do").
std::optional<std::string> mismatch(const Row& row, std::int64_t toff, const unsigned char* body,
                                    const TrackHead& track) {
    const Edit& edit = row.edit;
    std::string at = "data offset " + std::to_string(edit.data_offset);
    const std::string* name = track.placed_name(body);
    if (name == nullptr) return "the placement at " + at + " selects no 3DO name";
    std::string placed = name_text(*name);
    std::string placed_upper = objfile::upper(placed);
    if (placed_upper != row.object && placed_upper != row.object_stripped)
        return "the placement at " + at + " places \"" + placed + "\", not " + row.object_shown;
    if (edit.file_offset && *edit.file_offset != toff)
        return "file offset " + std::to_string(*edit.file_offset) + " is not that of " + at + " (" +
               std::to_string(toff) + ")";
    return std::nullopt;
}

// The changes the rows make, in file order; every row that cannot be
// applied is added to the bad rows.
std::vector<Change> plan_changes(PlannedRows& planned, BufferedFile& fd, const TrackHead& track) {
    std::vector<bool> met(planned.rows.size());
    std::vector<Change> changes;
    unsigned char body[objfile::placement_size];
    walk_placements(fd, body, [&](std::int64_t toff, const unsigned char* placement) {
        auto found = planned.named.find(toff - track.data_start);
        if (found == planned.named.end()) return;
        const Row& row = planned.rows[found->second];
        const Edit& edit = row.edit;
        met[found->second] = true;
        if (auto fault = mismatch(row, toff, placement, track)) return planned.bad.add(edit.line, *fault);
        Change change{edit.line, toff, edit.data_offset, name_text(*track.placed_name(placement)), {}, {}};
        change.before = change.after = objfile::T0F_SEGMENT::decode(placement);
        Values values = values_of(change.before);
        for (std::size_t i = 0; i < value_count; ++i) values[i] = edit.values[i].value_or(values[i]);
        set_values(change.after, values);
        if (values != values_of(change.before)) changes.push_back(std::move(change));
    });
    for (const auto& [data_offset, i] : planned.named)
        if (!met[i]) planned.bad.add(planned.rows[i].edit.line, no_placement(fd, track, data_offset));
    return changes;
}

// The changes the rows of a scene make, in file order, planned as the walk
// meets the placements; every row that cannot be applied is added to the
// bad rows.
class ScenePlanner {
public:
    ScenePlanner(const SceneEdits& scene, const TrackHead& track, BadRows& bad)
        : scene_(scene), track_(track), bad_(bad), met_(scene.edits.rows.size()) {
        named_.reserve(scene.edits.rows.size());  // a data offset once: the scene's reading sees to it
        for (std::size_t i = 0; i < scene.edits.rows.size(); ++i) named_.emplace(scene.edits.rows[i].data_offset, i);
    }

    void placement(std::int64_t toff, const unsigned char* body) {
        auto found = named_.find(toff - track_.data_start);
        if (found == named_.end()) return;
        const Edit& edit = scene_.edits.rows[found->second];
        met_[found->second] = true;
        Change change{edit.line, toff, edit.data_offset, {}, {}, {}};
        if (auto fault = scene_change(scene_.rows[found->second], edit, body, track_, change))
            return bad_.add(edit.line, *fault);
        if (values_of(change.after) != values_of(change.before)) changes.push_back(std::move(change));
    }

    // After the walk: the rows that named no placement.
    void finish(BufferedFile& fd) {
        for (const auto& [data_offset, i] : named_)
            if (!met_[i]) bad_.add(scene_.edits.rows[i].line, no_placement(fd, track_, data_offset));
    }

    std::vector<Change> changes;

private:
    const SceneEdits& scene_;
    const TrackHead& track_;
    BadRows& bad_;
    std::unordered_map<std::int64_t, std::size_t> named_;
    std::vector<bool> met_;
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

void show_change(objfile::OutBuffer& out, const Change& change, bool on_terminal) {
    out.put("data offset ");
    out.put_int(change.data_offset);
    out.put(", file offset ");
    out.put_int(change.toff);
    out.put(", ");
    out.put(on_terminal ? objfile::terminal_safe_utf8(change.object) : change.object);
    out.put(':');
    Values before = values_of(change.before), after = values_of(change.after);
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
std::vector<Change> plan_scene(interchange::ByteInput& input, interchange::SceneForm form, const std::string& edits_path,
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
        for (const BadRow& row : scene->edits.bad) bad.add(row.line, row.message);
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
    std::vector<Change> changes;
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
    if (command.dry_run) {
        for (const Change& change : changes) show_change(out, change, on_terminal);
    } else {
        std::vector<BodyWrite> writes(changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            writes[i].offset = changes[i].toff + objfile::record_word_size;
            changes[i].before.encode(writes[i].before.data());
            changes[i].after.encode(writes[i].after.data());
        }
        write_batch(*fd, writes, [&](std::size_t i) {
            show_change(out, changes[i], on_terminal);
            out.flush();
        });
    }
    if (scene && placements > static_cast<std::int64_t>(scene->edits.rows.size()))
        out.put("Placements without a node in the scene, left as they are: " +
                std::to_string(placements - static_cast<std::int64_t>(scene->edits.rows.size())) + "\n");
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
