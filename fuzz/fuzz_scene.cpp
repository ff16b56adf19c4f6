// The reader of a glTF scene on any bytes, alone and as `meshplace --apply
// SCENE TRACK` on the bundled track. The reader keeps each node once, each
// after its parent, and fails only with its message. The apply either
// refuses, with messages and the abort line, and leaves the track as it
// was; or applies: the track then differs from the original only inside
// the bodies of its four placements, one line for each changed one.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "interchange/gltf_scene.hpp"
#include "meshplace/batch.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "tools/examples.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// File offsets of the record words of the bundled track's placements.
constexpr std::int64_t placement_words[] = {212, 272, 304, 360};

// A body begins right after its record word and ends before body + placement_size, so a change to
// the record word itself counts as outside.
bool inside_a_body(std::size_t at) {
    for (std::int64_t word : placement_words) {
        auto body = static_cast<std::size_t>(word + objfile::record_word_size);
        if (at >= body && at < body + objfile::placement_size) return true;
    }
    return false;
}

// Input that scene_form or read_scene turns down without a failure ends the check quietly. An
// exception other than Fatal is not caught here and passes out of the target.
void check_reader(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kept[] = {"data_offset", "object", "orientation", "exported", "track"};
    interchange::TextSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    interchange::ByteInput input(source);
    auto form = interchange::scene_form(input);
    if (!form) return;
    try {
        auto scene = interchange::read_scene(input, *form, "scene", kept);
        if (!scene) return;
        if (scene->nodes.empty()) fuzzsupport::broken("a scene of no nodes was taken");
        // Equal counts, together with the refusal of repeats below, prove that no node is missing:
        // n entries without a repeat, out of n nodes, leave none out.
        if (scene->top_down.size() != scene->nodes.size()) fuzzsupport::broken("not every node once from the top down");
        std::vector<bool> seen(scene->nodes.size());
        for (std::uint32_t n : scene->top_down) {
            const auto& parent = scene->nodes[n].parent;
            // A node that names itself as parent fails too, since it is marked only after this
            // test.
            if (seen[n] || (parent && !seen[*parent])) fuzzsupport::broken("a node before its parent, or twice");
            seen[n] = true;
        }
    } catch (const objfile::Fatal& failure) {
        // An empty message already fails the prefix test, so back() is not called on an empty
        // string.
        if (failure.message().rfind("scene: ", 0) != 0 || failure.message().back() != '\n')
            fuzzsupport::broken("a message without the scene's name: " + failure.message());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_reader(data, size);

    // The files and the original bytes are made once per process, but the track is written anew
    // for each input, because the previous apply may have changed it.
    static const fuzzsupport::InputFile track(".3do"), scene(".glb");
    static const Bytes original = objbuild::examples::track().bytes();
    track.write(original.data(), original.size());
    scene.write(data, size);
    meshplace::BatchCommand command;
    command.action = meshplace::BatchCommand::Action::apply;
    command.operands = {scene.path(), track.path()};
    fuzzsupport::BoundedSink out(4096, "standard output");
    fuzzsupport::BoundedSink err(fuzzsupport::output_bound(size), "standard error");
    int status = meshplace::run_batch(command, out, err);
    // Read back from the path, so that the checks see what the run left in the file and not what
    // it reported.
    Bytes after = fuzzsupport::read_whole(track.path());

    if (status == 3) {
        static const std::string abort_line = "Abnormal program termination\n";
        if (after != original) fuzzsupport::broken("a refused apply changed the track");
        if (!out.text.empty()) fuzzsupport::broken("a refused apply wrote to standard output");
        // The comparison is <= so that the abort line alone, with no message before it, is a fault
        // too.
        if (err.text.size() <= abort_line.size() || !err.text.ends_with(abort_line))
            fuzzsupport::broken("a refusal without its message and the abort line: " + err.text);
        return 0;
    }
    if (status != 0) fuzzsupport::broken("exit status " + std::to_string(status));
    if (!err.text.empty()) fuzzsupport::broken("an applied scene wrote to standard error");
    // This must come before the comparisons below, which use the same offsets in both vectors and
    // would run past the end of a shorter one.
    if (after.size() != original.size()) fuzzsupport::broken("the track changed its size");
    std::size_t changed_bodies = 0;
    // A body counts once however many of its bytes differ, and not at all if it was written back
    // with the same values.
    for (std::int64_t word : placement_words) {
        auto body = static_cast<std::size_t>(word + objfile::record_word_size);
        changed_bodies += !std::equal(after.begin() + static_cast<std::ptrdiff_t>(body),
                                      after.begin() + static_cast<std::ptrdiff_t>(body + objfile::placement_size),
                                      original.begin() + static_cast<std::ptrdiff_t>(body));
    }
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != original[i] && !inside_a_body(i)) fuzzsupport::broken("a byte outside the bodies changed");
    std::size_t change_lines = 0;
    // Stepping one past each match lets find go on; without it the same match would come back for
    // ever.
    for (std::size_t at = 0; (at = out.text.find("data offset ", at)) != std::string::npos; ++at) ++change_lines;
    if (change_lines != changed_bodies) fuzzsupport::broken("not one line a changed placement: " + out.text);
    // One changed body gives "1 placement changed", none gives "0 placements changed", so an apply
    // that alters nothing must still print the line.
    std::string last = std::to_string(changed_bodies) + (changed_bodies == 1 ? " placement" : " placements") + " changed\n";
    if (!out.text.ends_with(last)) fuzzsupport::broken("the last line is not \"" + last + "\": " + out.text);
    return 0;
}
