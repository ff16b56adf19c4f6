// `meshplace --apply EDITS TRACK` with any bytes as the edits file, on the
// bundled track. The run either refuses the whole batch, with one message a
// bad row and a count of them, and leaves the track as it was; or applies it:
// the track then differs from the original exactly in the values the rows
// give, and the last line counts the placements that changed. Which of the
// two it must be follows from a plain model of the bundled track's four
// placements and the rows as the edits reader reads them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "interchange/gltf_scene.hpp"
#include "meshplace/batch.hpp"
#include "meshplace/placement_table.hpp"
#include "meshplace/track_names.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "objfile/object_files.hpp"
#include "tools/examples.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The placements of the bundled track by data offset: the file offset of
// the record word and the name placed.
const std::map<std::int64_t, std::pair<std::int64_t, std::string>> placements = {
    {160, {212, "TREE"}}, {220, {272, "TREE"}}, {252, {304, "HOUSE"}}, {308, {360, "TREE"}}};

// The track with the rows applied, or nullopt when the model refuses them.
std::optional<Bytes> model(Bytes track, const std::vector<meshplace::Edit>& rows, std::size_t& changed) {
    std::map<std::int64_t, int> named;
    for (const auto& row : rows) {
        auto p = placements.find(row.data_offset);
        if (p == placements.end() || ++named[row.data_offset] > 1) return std::nullopt;
        // The object as the listing shows it, or as the editor takes it.
        if (objfile::upper(row.object) != p->second.second && meshplace::object_name(row.object) != p->second.second)
            return std::nullopt;
        if (row.file_offset && *row.file_offset != p->second.first) return std::nullopt;
        unsigned char* values = track.data() + p->second.first + objfile::record_word_size;
        bool differs = false;
        for (std::size_t i = 0; i < meshplace::value_count; ++i) {
            if (!row.values[i]) continue;
            differs = differs || objfile::get_le32(values + 4 * i) != *row.values[i];
            objfile::put_le32(values + 4 * i, *row.values[i]);
        }
        changed += differs;
    }
    return track;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether the edits are a glTF scene, which fuzz_scene takes on.
bool read_as_scene(const std::uint8_t* data, std::size_t size) {
    interchange::TextSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    interchange::ByteInput input(source);
    auto form = interchange::scene_form(input);
    if (!form) return false;
    try {
        return interchange::read_scene(input, *form, "scene", {}).has_value();
    } catch (const objfile::Fatal&) {
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::InputFile track(".3do"), edits(".csv");
    static const Bytes original = objbuild::examples::track().bytes();
    track.write(original.data(), original.size());
    edits.write(data, size);

    meshplace::BatchCommand command;
    command.action = meshplace::BatchCommand::Action::apply;
    command.operands = {edits.path(), track.path()};
    fuzzsupport::BoundedSink out(4096, "standard output");
    fuzzsupport::BoundedSink err(fuzzsupport::output_bound(size), "standard error");
    int status = meshplace::run_batch(command, out, err);
    Bytes after = fuzzsupport::read_whole(track.path());
    if (read_as_scene(data, size)) {
        if (status == 3 && after != original) fuzzsupport::broken("a refused scene changed the track");
        return 0;
    }

    meshplace::Edits read = meshplace::read_edits(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t changed = 0;
    std::optional<Bytes> expected = read.bad.empty() ? model(original, read.rows, changed) : std::nullopt;

    if (!expected) {
        if (status != 3) fuzzsupport::broken("edits the model refuses were applied");
        if (after != original) fuzzsupport::broken("a refused batch changed the track");
        if (!out.text.empty()) fuzzsupport::broken("a refused batch wrote to standard output");
        // Messages that begin with the file and a line, then their count.
        static const std::string count_intro = "\nNothing written: ";
        auto at = err.text.rfind(count_intro);
        if (at == std::string::npos) fuzzsupport::broken("a refusal without its count: " + err.text);
        std::size_t bad = std::strtoull(err.text.c_str() + at + count_intro.size(), nullptr, 10);
        if (bad == 0 || !ends_with(err.text, count_intro + plural(bad, "bad row", "bad rows") +
                                                 "\nAbnormal program termination\n"))
            fuzzsupport::broken("a refusal that does not count its messages: " + err.text);
        if (read.bad.size() > bad) fuzzsupport::broken("fewer messages than bad rows the reader found");
        if (err.text.rfind(edits.path() + ":", 0) != 0) fuzzsupport::broken("a message without its place: " + err.text);
        return 0;
    }
    if (status != 0) fuzzsupport::broken("edits the model takes were refused: " + err.text);
    if (!err.text.empty()) fuzzsupport::broken("an applied batch wrote to standard error");
    if (after != *expected) fuzzsupport::broken("the track is not the model's");
    std::string last = plural(changed, "placement", "placements") + " changed\n";
    if (!ends_with(out.text, last)) fuzzsupport::broken("the last line is not \"" + last + "\": " + out.text);
    if (static_cast<std::size_t>(std::count(out.text.begin(), out.text.end(), '\n')) != changed + 1)
        fuzzsupport::broken("not one line a changed placement: " + out.text);
    return 0;
}
