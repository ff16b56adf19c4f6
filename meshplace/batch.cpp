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
#include "objfile/file_access.hpp"
#include "objfile/cp437.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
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
    "             bad, nothing is written.\n"
    "  --dry-run  with --apply: show what would change and write nothing\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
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
        objname = object_name(command.operands[1]);
        if (!track.lists(*objname)) fatalexit("Couldn't find " + command.operands[1] + "\n");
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
    int line = 0;
    std::int64_t toff = 0;
    std::int64_t data_offset = 0;
    std::string object;
    objfile::T0F_SEGMENT before, after;
};

// Why a row cannot be applied to the placement it names, or nothing.
std::optional<std::string> mismatch(const Edit& edit, std::int64_t toff, const unsigned char* body,
                                    const TrackHead& track) {
    std::string at = "data offset " + std::to_string(edit.data_offset);
    const std::string* name = track.placed_name(body);
    if (name == nullptr) return "the placement at " + at + " selects no 3DO name";
    std::string placed = name_text(*name);
    if (objfile::upper(placed) != objfile::upper(edit.object))
        return "the placement at " + at + " places \"" + placed + "\", not \"" + edit.object + "\"";
    if (edit.file_offset && *edit.file_offset != toff)
        return "file offset " + std::to_string(*edit.file_offset) + " is not that of " + at + " (" +
               std::to_string(toff) + ")";
    return std::nullopt;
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
               "\", not \"" + edit.object + "\"";
    return std::nullopt;
}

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

// The changes the rows make, in file order, planned as the walk meets the
// placements; every row that cannot be applied is added to `bad`. The rows
// of a scene come with what their nodes say (see placement_scene). Counts
// the placements of the track.
class Planner {
public:
    Planner(Edits& edits, const TrackHead& track, const SceneEdits* scene)
        : edits_(edits), track_(track), scene_(scene), met_(edits.rows.size()) {
        named_.reserve(edits.rows.size());
        for (std::size_t i = 0; i < edits.rows.size(); ++i) {
            const Edit& edit = edits.rows[i];
            auto [first, fresh] = named_.emplace(edit.data_offset, i);
            if (!fresh)
                edits.bad.push_back({edit.line, "data offset " + std::to_string(edit.data_offset) +
                                                    " is named again (first on line " +
                                                    std::to_string(edits.rows[first->second].line) + ")"});
        }
    }

    void placement(std::int64_t toff, const unsigned char* body) {
        ++placements;
        auto found = named_.find(toff - track_.data_start);
        if (found == named_.end()) return;
        const Edit& edit = edits_.rows[found->second];
        met_[found->second] = true;
        if (scene_) {
            Change change{edit.line, toff, edit.data_offset, {}, {}, {}};
            if (auto fault = scene_change(scene_->rows[found->second], edit, body, track_, change))
                return edits_.bad.push_back({edit.line, *fault});
            if (values_of(change.after) != values_of(change.before)) changes.push_back(std::move(change));
            return;
        }
        if (auto fault = mismatch(edit, toff, body, track_)) return edits_.bad.push_back({edit.line, *fault});
        Change change{edit.line, toff, edit.data_offset, name_text(*track_.placed_name(body)), {}, {}};
        change.before = change.after = objfile::T0F_SEGMENT::decode(body);
        Values values = values_of(change.before);
        for (std::size_t i = 0; i < value_count; ++i) values[i] = edit.values[i].value_or(values[i]);
        set_values(change.after, values);
        if (values != values_of(change.before)) changes.push_back(std::move(change));
    }

    // After the walk: the rows that named no placement.
    void finish(BufferedFile& fd) {
        for (const auto& [data_offset, i] : named_)
            if (!met_[i]) edits_.bad.push_back({edits_.rows[i].line, no_placement(fd, track_, data_offset)});
    }

    std::vector<Change> changes;
    std::int64_t placements = 0;

private:
    Edits& edits_;
    const TrackHead& track_;
    const SceneEdits* scene_;
    std::unordered_map<std::int64_t, std::size_t> named_;
    std::vector<bool> met_;
};

// The name of the edits file in messages.
std::string edits_name(const std::string& edits_path) { return edits_path == "-" ? "(standard input)" : edits_path; }

// The rows of a table are told by their lines, those of a scene by their
// nodes.
[[noreturn]] void refuse(std::vector<BadRow> bad, const std::string& edits_path, const SceneEdits* scene) {
    std::stable_sort(bad.begin(), bad.end(), [](const BadRow& a, const BadRow& b) { return a.line < b.line; });
    std::string where = edits_name(edits_path);
    std::string message;
    for (const BadRow& row : bad) {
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
    fatalexit(message + "Nothing written: " +
              (scene ? plural(bad.size(), "bad node", "bad nodes") : plural(bad.size(), "bad row", "bad rows")) + "\n");
}

// A file of edits as the reader of a scene takes it; a read error ends the
// run.
class EditsSource : public interchange::ByteSource {
public:
    EditsSource(objfile::InputStream& stream, const std::string& path) : stream_(stream), path_(path) {}
    std::size_t read(char* dst, std::size_t n) override {
        std::int64_t got = stream_.read(dst, n);
        if (got < 0) fatalexit("Couldn't read edits file " + path_ + ": " + std::strerror(errno) + "\n");
        return static_cast<std::size_t>(got);
    }
    std::optional<std::int64_t> skip(std::int64_t n) override {
        std::int64_t passed = stream_.skip(n);
        if (passed < 0) return std::nullopt;
        return passed;
    }

private:
    objfile::InputStream& stream_;
    const std::string& path_;
};

// The line of the first '{' of a JSON document, among the bytes looked at.
int line_of_brace(std::string_view start) {
    return 1 + static_cast<int>(std::count(start.begin(), start.begin() + std::min(start.find('{'), start.size()), '\n'));
}

// The edits file, open.
struct EditsFile {
    EditsFile(std::unique_ptr<objfile::InputStream> opened, const std::string& path)
        : stream(std::move(opened)), source(*stream, path), input(source) {}
    std::unique_ptr<objfile::InputStream> stream;
    EditsSource source;
    interchange::ByteInput input;
};

std::unique_ptr<EditsFile> open_edits(const std::string& edits_path) {
    auto stream = objfile::InputStream::open(edits_path);
    if (!stream) fatalexit("Couldn't read edits file " + edits_path + ": " + std::strerror(errno) + "\n");
    return std::make_unique<EditsFile>(std::move(stream), edits_path);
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

void apply_edits(const BatchCommand& command, objfile::OutBuffer& out, bool on_terminal) {
    const std::string& edits_path = command.operands[0];
    const std::string& track_path = command.operands[1];
    auto file = open_edits(edits_path);
    // A glTF scene is told by its content (a glb's magic, a JSON object with
    // an asset). It is read on a thread of its own while the track is
    // walked; a table is read first.
    Edits edits;
    std::optional<SceneEdits> scene;
    std::future<std::optional<SceneEdits>> reading;
    auto form = interchange::scene_form(file->input);
    int brace_line = form ? line_of_brace(file->input.peek(0x10000)) : 0;
    if (form)
        reading = std::async(std::launch::async,
                             [&] { return read_scene_edits(file->input, *form, edits_name(edits_path)); });
    else
        edits = read_edits(file->input.take_rest());
    bool read = !form;
    auto take_scene = [&] {
        read = true;
        scene = reading.get();
        if (scene) edits = std::move(scene->edits);
        else edits = {{}, {{brace_line, "the edits must be a JSON array of objects"}}};  // nor a table
    };

    std::unique_ptr<BufferedFile> fd;
    TrackHead track;
    std::optional<Planner> planner;
    try {
        fd = command.dry_run ? open_track_to_read(track_path) : open_track(track_path);
        unsigned char header[objfile::header_size];
        track = read_track_head(*fd, header);
        std::vector<EarlyPlacement> early;
        auto start_planning = [&] {
            if (!read) take_scene();
            planner.emplace(edits, track, scene ? &*scene : nullptr);
            for (const EarlyPlacement& met : early) planner->placement(met.toff, met.body.data());
            early = {};
        };
        if (read) start_planning();
        unsigned char body[objfile::placement_size];
        walk_placements(*fd, body, [&](std::int64_t toff, const unsigned char* placement) {
            if (!planner) {
                if (early.size() < max_early_placements) {
                    early.push_back({toff, {}});
                    std::copy(placement, placement + objfile::placement_size, early.back().body.begin());
                    return;
                }
                start_planning();
            }
            planner->placement(toff, placement);
        });
        if (!planner) start_planning();
    } catch (const objfile::Fatal&) {
        // A failure of the scene comes first, as if it had been read before
        // the track was opened.
        if (!read) {
            read = true;
            reading.get();
        }
        throw;
    }
    planner->finish(*fd);
    std::vector<Change>& changes = planner->changes;
    std::int64_t placements = planner->placements;
    if (scene && scene->length1 && (*scene->length1 != track.header.length1 || *scene->placements != placements))
        fatalexit(edits_name(edits_path) + " is the scene of another track: it shows " +
                  plural(static_cast<std::size_t>(*scene->placements), "placement", "placements") + " and length1 " +
                  std::to_string(*scene->length1) + ", " + track_path + " has " +
                  plural(static_cast<std::size_t>(placements), "placement", "placements") + " and length1 " +
                  std::to_string(track.header.length1) + "\nNothing written\n");
    if (!edits.bad.empty()) refuse(std::move(edits.bad), edits_path, scene ? &*scene : nullptr);

    // Each line goes out once its placement is on the disk, so that what
    // an interrupted run printed is what it wrote.
    for (const Change& change : changes) {
        if (!command.dry_run) {
            unsigned char body[objfile::placement_size];
            change.after.encode(body);
            write_placement(*fd, change.toff + objfile::record_word_size, body);
        }
        show_change(out, change, on_terminal);
        if (!command.dry_run) out.flush();
    }
    if (scene && placements > static_cast<std::int64_t>(edits.rows.size()))
        out.put("Placements without a node in the scene, left as they are: " +
                std::to_string(placements - static_cast<std::int64_t>(edits.rows.size())) + "\n");
    if (command.dry_run)
        out.put(plural(changes.size(), "placement", "placements") + " would change; nothing written (dry run)\n");
    else
        out.put(plural(changes.size(), "placement", "placements") + " changed\n");
}

}  // namespace

std::optional<BatchCommand> batch_command(const std::vector<std::string>& args) {
    BatchCommand command;
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "--version")) {
        command.action = args[1] == "--help" ? BatchCommand::Action::help : BatchCommand::Action::version;
        return command;
    }
    bool list = false, apply = false;
    std::size_t i = 1;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        bool* flag = args[i] == "--list"      ? &list
                     : args[i] == "--apply"   ? &apply
                     : args[i] == "--json"    ? &command.json
                     : args[i] == "--dry-run" ? &command.dry_run
                                              : nullptr;
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (flag == nullptr || *flag) return std::nullopt;
        *flag = true;
    }
    command.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
    std::size_t n = command.operands.size();
    if (list && !apply && !command.dry_run && (n == 1 || n == 2)) {
        command.action = BatchCommand::Action::list;
        return command;
    }
    if (apply && !list && !command.json && n == 2) {
        command.action = BatchCommand::Action::apply;
        return command;
    }
    return std::nullopt;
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
        }
        text.flush();
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
    return objfile::exit_success;
}

}  // namespace meshplace
