#include "meshplace/editor.hpp"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "meshplace/field.hpp"
#include "meshplace/track_file.hpp"
#include "meshplace/track_names.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"
#include "objfile/memalloc.hpp"
#include "objfile/object_files.hpp"
#include "objfile/scanner.hpp"

namespace meshplace {

namespace {

using objfile::BufferedFile;

// The 3DO names of the track, upper case; at most `objfile::max_names`.
struct TrackNames {
    std::vector<std::string> fnames;
    bool objfnd = false;
};

template <typename... Values>
std::string format(const char* fmt, Values... values) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

// Passes over `count` name entries that the editor does not keep.
void skip_names(Kit& kit, BufferedFile& fd, std::int32_t count, const char* message) {
    if (count <= 0) return;
    std::int64_t bytes = std::int64_t{objfile::name_entry_length} * count;
    if (fd.size() - fd.tell() < bytes) kit.prgerror(message);
    fd.skip(bytes);
}

TrackNames read_names(Kit& kit, BufferedFile& fd, const objfile::F3DO_HEADER& h, const std::string& objname) {
    TrackNames names;
    if (std::int64_t{h.mipcnt} + h.pmpcnt + h.f3docnt <= 0) return names;
    skip_names(kit, fd, h.mipcnt, "Couldn't read mip filename\n");
    skip_names(kit, fd, h.pmpcnt, "Couldn't read pmp filename\n");
    for (std::int32_t k = 0; k < h.f3docnt; ++k) {
        unsigned char entry[objfile::name_entry_length];
        if (fd.read(entry, sizeof entry) < sizeof entry) kit.prgerror("Couldn't read 3do filename\n");
        names.fnames.push_back(objfile::upper(objfile::entry_name(entry)));
        if (names_match(names.fnames.back(), objname)) names.objfnd = true;
    }
    return names;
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
    kit.CLR_INP = 1;
    for (int i = 0; i < 6; ++i) {
        int row = 3 + i;
        kit.putxyoutstr(30, row, "new: ");
        std::string iobuf = format("%12ld", long{*values[i]});
        getxyinpstr(kit, 35, row, 12, iobuf);
        *values[i] = field_value(iobuf);
        kit.putxyoutstr(35, row, format("%12ld", long{*values[i]}));
    }
    kit.NUR_ZAHLEN = 0;
    kit.CLR_INP = 0;

    seg.encode(t0f_ptr);
    write_placement(fd, fd.tell() - objfile::placement_size, t0f_ptr);
    kit.read_key_with_echo();
}

void walk_records(Kit& kit, BufferedFile& fd, const TrackNames& names, const std::string& objname,
                  unsigned char* t0f_ptr) {
    if (!objfile::findrecord(fd, 15)) return;
    while (!fd.at_eof()) {
        std::int64_t toff = fd.tell();
        objfile::RecordWord rw = objfile::readrecword(fd);
        if (!rw.is_record_word()) kit.prgerror("Unknown value\n");
        if (rw.otype != 15) {
            // The records up to the next placement: each one found would
            // only start the search again.
            objfile::find_record_of_type(fd, 15);
            continue;
        }
        if (fd.read(t0f_ptr, objfile::placement_size) < objfile::placement_size)
            kit.prgerror("Couldn't read T0F segment\n");
        auto k = objfile::tdo_index(objfile::T0F_SEGMENT::decode(t0f_ptr).number, static_cast<std::int32_t>(names.fnames.size()));
        if (k && names_match(names.fnames[static_cast<std::size_t>(*k)], objname))
            placement_screen(kit, fd, toff, t0f_ptr, names.fnames[static_cast<std::size_t>(*k)]);
    }
}

}  // namespace

void edit_track(Kit& kit, const std::vector<std::string>& args) {
    kit.initscrmode();
    kit.sv_cursor();
    auto f3do_h_ptr = objfile::memalloc(objfile::header_size, "3do header buffer");
    auto t0f_ptr = objfile::memalloc(objfile::placement_size, "T0F segment buffer");
    if (args.size() != 3) kit.prgerror("Usage: meshplace trk3do 3dofile\n");

    std::string objname = object_name(args[2]);
    auto fd = open_track(args[1]);
    if (fd->read(f3do_h_ptr.get(), objfile::header_size) < objfile::header_size)
        kit.prgerror("Couldn't read 3do header\n");
    auto header = objfile::F3DO_HEADER::decode(f3do_h_ptr.get());
    if (header.f3docnt > objfile::max_names) kit.prgerror("Too many files referenced\n");

    TrackNames names = read_names(kit, *fd, header, objname);
    if (!names.objfnd) kit.prgerror("Couldn't find " + args[2] + "\n");
    walk_records(kit, *fd, names, objname, t0f_ptr.get());

    objfile::memfree(t0f_ptr);
    objfile::memfree(f3do_h_ptr);
    fd.reset();
    kit.rs_cursor();
    kit.normal();
    kit.set_background_black();
    kit.clear_screen();
}

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    return run_on_screen(out, err, [&](Kit& kit) { edit_track(kit, args); });
}

}  // namespace meshplace
