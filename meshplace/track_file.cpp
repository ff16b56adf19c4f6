#include "meshplace/track_file.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "meshplace/track_names.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "objfile/format.hpp"
#include "objfile/journal.hpp"
#include "objfile/object_files.hpp"

namespace meshplace {

using objfile::BufferedFile;

namespace {

std::unique_ptr<BufferedFile> open_found(const std::string& typed, BufferedFile::Access access) {
    auto path = objfile::find_object_file(typed);
    auto file = path ? BufferedFile::open(*path, access) : nullptr;
    if (!file) objfile::fatalexit("Couldn't open 3do file\n");
    return file;
}

void say(std::string_view line) { (void)objfile::write_stream(2, line.data(), line.size()); }

void remove_journal(const std::string& journal) {
    if (!objfile::remove_file(journal) || !objfile::flush_directory_of(journal))
        objfile::fatalexit("Couldn't remove " + journal + ": " + std::strerror(errno) + "\n");
}

[[noreturn]] void journal_unreadable() {
    objfile::fatalexit(std::string("Couldn't read the journal of an interrupted batch: ") + std::strerror(errno) + "\n");
}

// The journal of the track, opened to be read; null when there is none.
std::unique_ptr<objfile::FileHandle> open_journal(const std::string& journal_name) {
    auto file = objfile::FileHandle::open_existing(journal_name, objfile::FileHandle::Access::read_only);
    if (!file && errno != ENOENT) objfile::fatalexit("Couldn't open " + journal_name + ": " + std::strerror(errno) + "\n");
    return file;
}

// Whether a journal is whole, checked through; a journal that cannot be
// read ends the run.
bool checked_whole(objfile::JournalReader& journal) {
    switch (journal.check()) {
    case objfile::JournalReader::Check::read_failed: journal_unreadable();
    case objfile::JournalReader::Check::not_whole: return false;
    case objfile::JournalReader::Check::whole: break;
    }
    return true;
}

// Copies the old bodies of a journal found whole back into the track, a
// block of the journal at a time, and flushes it.
void roll_back(BufferedFile& track, objfile::JournalReader& journal, const std::string& journal_name) {
    if (journal.track_size() != track.size())
        objfile::fatalexit("Couldn't roll back the interrupted batch in " + journal_name +
                           ": another program changed the size of the 3do file\n");
    bool written = true;
    bool read = journal.each_entry([&](const objfile::JournalEntry& entry) {
        written = written && track.write_back(entry.offset, entry.body.data(), entry.body.size(),
                                              BufferedFile::Flush::later) == BufferedFile::WriteBack::written;
    });
    if (written && !read) journal_unreadable();
    if (!written || !track.flush_to_disk())
        objfile::fatalexit("Couldn't roll back the interrupted batch: couldn't write T0F segment\n");
}

// Copies the old bodies of a hot journal back into the locked track, or
// removes a journal that was never complete.
void roll_back_interrupted_batch(BufferedFile& track) {
    const std::string journal_name = objfile::journal_path(track.path());
    auto journal_file = open_journal(journal_name);
    if (!journal_file) return;
    objfile::JournalReader journal(*journal_file);
    if (!checked_whole(journal)) {
        journal_file.reset();
        remove_journal(journal_name);
        say("Removed the journal of a batch that was interrupted before it changed " + track.path() + "\n");
        return;
    }
    roll_back(track, journal, journal_name);
    journal_file.reset();
    remove_journal(journal_name);
    say("Rolled back an interrupted batch: " + std::to_string(journal.count()) + " placement" +
        (journal.count() == 1 ? "" : "s") + " of " + track.path() + " as they were before it\n");
}

// Reads the body at `offset` as the track holds it.
bool read_body(BufferedFile& track, std::int64_t offset, unsigned char* body) {
    return track.read_at(offset, body, objfile::placement_size) == objfile::placement_size;
}

// The journal of a batch, the old bodies read from the track, written and
// flushed with its directory; null when the track's folder cannot hold one.
std::unique_ptr<objfile::FileHandle> start_journal(BufferedFile& track, BatchBodies& bodies) {
    const std::string journal_name = objfile::journal_path(track.path());
    auto file = objfile::FileHandle::create_new(journal_name);
    if (!file) return nullptr;
    objfile::JournalWriter journal(*file, track.size(), bodies.count());
    bool written = true, read = true;
    unsigned char body[objfile::placement_size];
    bodies.rewind();
    while (auto offset = bodies.next()) {
        read = read_body(track, *offset, body);
        written = read && journal.add(*offset, body);
        if (!written) break;
    }
    written = written && journal.finish() && file->flush_to_disk() && objfile::flush_directory_of(journal_name);
    if (!written) {
        int error = errno;
        file.reset();
        (void)objfile::remove_file(journal_name);
        if (!read) objfile::fatalexit("Couldn't read T0F segment\nNothing written\n");
        objfile::fatalexit("Couldn't write " + journal_name + ": " + std::strerror(error) + "\nNothing written\n");
    }
    return file;
}

[[noreturn]] void write_failed(BufferedFile::WriteBack result) {
    switch (result) {
    case BufferedFile::WriteBack::file_replaced:
        objfile::fatalexit("Couldn't write T0F segment: another program replaced or removed the 3do file\n");
    case BufferedFile::WriteBack::size_changed:
        objfile::fatalexit("Couldn't write T0F segment: another program changed the size of the 3do file\n");
    case BufferedFile::WriteBack::written:
    case BufferedFile::WriteBack::failed: break;
    }
    objfile::fatalexit("Couldn't write T0F segment\n");
}

}  // namespace

std::unique_ptr<BufferedFile> open_track(const std::string& typed) {
    auto file = open_found(typed, BufferedFile::Access::read_write);
    switch (file->try_lock()) {
    case BufferedFile::Lock::taken: break;
    case BufferedFile::Lock::held_by_another:
        objfile::fatalexit("Couldn't lock 3do file: another meshplace is editing it\n");
    case BufferedFile::Lock::failed:
        objfile::fatalexit(std::string("Couldn't lock 3do file: ") + std::strerror(errno) + "\n");
    }
    roll_back_interrupted_batch(*file);
    return file;
}

std::unique_ptr<BufferedFile> open_track_to_read(const std::string& typed) {
    auto file = open_found(typed, BufferedFile::Access::read_only);
    objfile::say_when_batch_pending(file->path());
    return file;
}

void write_placement(BufferedFile& track, std::int64_t offset, const unsigned char* body) {
    auto result = track.write_back(offset, body, objfile::placement_size);
    if (result != BufferedFile::WriteBack::written) write_failed(result);
}

namespace {

// Undoes a batch that an ending signal cut off before its journal was gone
// (the bodies written rolled back, the journal removed), then ends the run
// as the signal ends it.
[[noreturn]] void end_batch_by_signal(BufferedFile& track, int signal_number, bool bodies_written) {
    const std::string journal_name = objfile::journal_path(track.path());
    if (bodies_written) {
        auto file = open_journal(journal_name);
        if (!file) objfile::fatalexit("Couldn't open " + journal_name + ": " + std::strerror(errno) + "\n");
        objfile::JournalReader journal(*file);
        if (!checked_whole(journal))
            objfile::fatalexit("Couldn't roll back the interrupted batch: its journal " + journal_name + " is not whole\n");
        roll_back(track, journal, journal_name);
    }
    remove_journal(journal_name);
    objfile::end_by_signal(signal_number);
}

// Writes each new body, flushed on its own, where no journal can be kept.
void write_one_by_one(BufferedFile& track, BatchBodies& bodies, const OnDisk& on_disk) {
    unsigned char body[objfile::placement_size];
    std::size_t i = 0;
    bodies.rewind();
    while (auto offset = bodies.next()) {
        if (!read_body(track, *offset, body)) objfile::fatalexit("Couldn't read T0F segment\n");
        bodies.rewrite(body);
        write_placement(track, *offset, body);
        on_disk(i, i + 1);
        ++i;
    }
}

}  // namespace

void write_batch(BufferedFile& track, BatchBodies& bodies, const OnDisk& on_disk) {
    if (bodies.count() == 0) return;
    // From before the journal is made until it is removed, an ending signal
    // waits for the next step, which undoes the batch instead.
    std::optional<objfile::EndingSignalsHeld> held(std::in_place);
    auto journal = start_journal(track, bodies);
    if (!journal) {
        held.reset();
        say("The folder of " + track.path() + " cannot hold a journal (" + std::strerror(errno) +
            "): this batch is not atomic there, each placement is written on its own\n");
        write_one_by_one(track, bodies, on_disk);
        return;
    }
    const std::string journal_name = objfile::journal_path(track.path());
    if (int signal_number = held->pending()) {
        journal.reset();
        end_batch_by_signal(track, signal_number, false);
    }
    // The old bodies come back from the journal, in order, a block at a
    // time: read from the track, they would be a second pass over it.
    bodies.rewind();
    bool journal_read = objfile::JournalReader(*journal, bodies.count()).each_entry([&](const objfile::JournalEntry& entry) {
        (void)bodies.next();  // the same placement
        auto body = entry.body;
        bodies.rewrite(body.data());
        auto result = track.write_back(entry.offset, body.data(), body.size(), BufferedFile::Flush::later);
        if (result != BufferedFile::WriteBack::written) write_failed(result);
    });
    journal.reset();
    if (!journal_read) objfile::fatalexit("Couldn't read " + journal_name + ": " + std::strerror(errno) + "\n");
    if (int signal_number = held->pending()) end_batch_by_signal(track, signal_number, true);
    if (!track.flush_to_disk()) write_failed(BufferedFile::WriteBack::failed);
    if (int signal_number = held->pending()) end_batch_by_signal(track, signal_number, true);
    remove_journal(journal_name);
    held.reset();  // a signal that came since the last look ends the run here, the batch done
    on_disk(0, bodies.count());
}

}  // namespace meshplace
