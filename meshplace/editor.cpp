/*
 * Runs an editing session from start to end: set up the screen, open the track, resolve the object
 * name, then walk the placements and stop at each one whose name matches. A single placement
 * buffer is shared by the walk, which fills it, and the screen, which decodes it, edits six values
 * and encodes them back before writing.
 */
#include "meshplace/editor.hpp"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "meshplace/field.hpp"
#include "meshplace/track_file.hpp"
#include "meshplace/track_names.hpp"
#include "meshplace/track_walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"
#include "objfile/memalloc.hpp"
#include "objfile/object_files.hpp"

namespace meshplace {

namespace {

using objfile::BufferedFile;

template <typename... Values>
std::string format(const char* fmt, Values... values) {
    // Longer results are cut to 95 characters.
    char text[96];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

// Shows one placement, runs its six fields and writes the body back.
void placement_screen(Kit& kit, BufferedFile& fd, std::int64_t toff, unsigned char* t0f_ptr,
                      const std::string& fname) {
    auto seg = objfile::T0F_SEGMENT::decode(t0f_ptr);
    kit.clear_screen();
    kit.putxyoutstr(1, 1, format("File-Offset:     %12" PRId64 "\n", toff));
    kit.putxyoutstr(1, 2, format("3DO-File:        %12s\n", fname.c_str()));
    static const char* const labels[6] = {
        "Position     x:  %12ld\n", "             y:  %12ld\n", "             z:  %12ld\n",
        "Orientation  h:  %12ld\n", "            v1: %12ld\n", "            v2: %12ld\n"};
    std::int32_t* values[6] = {&seg.position[0],    &seg.position[1],    &seg.position[2],
                               &seg.orientation[0], &seg.orientation[1], &seg.orientation[2]};
    for (int i = 0; i < 6; ++i) kit.putxyoutstr(1, 3 + i, format(labels[i], long{*values[i]}));

    kit.NUR_ZAHLEN = 1;
    // The field starts with a right-aligned number, so the first typed key must clear what
    // follows: without this, typing 5 over a padded 0 would leave both digits in the text.
    kit.CLR_INP = 1;
    for (int i = 0; i < 6; ++i) {
        int row = 3 + i;
        kit.putxyoutstr(30, row, "new: ");
        std::string iobuf = format("%12ld", long{*values[i]});
        // Enter, Escape and Page Down all end a field alike, so Escape does not cancel the edit
        // and the body is still written below.
        getxyinpstr(kit, 35, row, 12, iobuf);
        *values[i] = field_value(iobuf);
        // Shows the number as it was understood, in place of the text as typed.
        kit.putxyoutstr(35, row, format("%12ld", long{*values[i]}));
    }
    kit.NUR_ZAHLEN = 0;
    kit.CLR_INP = 0;

    seg.encode(t0f_ptr);
    // The target is the 28 bytes just before the current file position, so nothing may move fd
    // between the walk's read and this write. toff is only displayed.
    write_placement(fd, fd.tell() - objfile::placement_size, t0f_ptr);
    kit.read_key_with_echo();
}

// Runs the placement screen for every placement of `objname`.
void edit_placements(Kit& kit, BufferedFile& fd, const TrackHead& track, const std::string& objname,
                     unsigned char* t0f_ptr) {
    walk_placements(fd, t0f_ptr, [&](std::int64_t toff, const unsigned char* body) {
        const std::string* fname = track.placed_name(body);
        // A placement without a known name gives null here and is passed over.
        if (fname && names_match(*fname, objname))
            placement_screen(kit, fd, toff, t0f_ptr, objfile::upper(*fname));
    });
}

}  // namespace

void edit_track(Kit& kit, const std::vector<std::string>& args) {
    kit.initscrmode();
    kit.sv_cursor();
    auto f3do_h_ptr = objfile::memalloc(objfile::header_size, "3do header buffer");
    auto t0f_ptr = objfile::memalloc(objfile::placement_size, "T0F segment buffer");
    if (args.size() != 3) kit.prgerror("Usage: meshplace trk3do 3dofile\n");

    auto fd = open_track(args[1]);
    TrackHead track = read_track_head(*fd, f3do_h_ptr.get());
    std::optional<std::string> objname = track.listed_object(args[2]);
    // prgerror must not return, since objname is dereferenced next.
    if (!objname) kit.prgerror("Couldn't find " + args[2] + "\n");
    edit_placements(kit, *fd, track, *objname, t0f_ptr.get());

    objfile::memfree(t0f_ptr);
    objfile::memfree(f3do_h_ptr);
    fd.reset();
    kit.rs_cursor();
    kit.normal();
    kit.set_background_black();
    kit.clear_screen();
}

int edit_on_screen(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    return run_on_screen(out, err, [&](Kit& kit) { edit_track(kit, args); });
}

}  // namespace meshplace
