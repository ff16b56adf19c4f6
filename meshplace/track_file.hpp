// The track file as every way of editing it opens and writes it: found by
// the typed name, opened for reading and writing, locked against a second
// editor, and each placement body written back only into the file that was
// opened, unchanged in size; or found and opened only to be read. Failures end through `objfile::fatalexit` with
// the editor's messages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace meshplace {

// The track for the typed path (see `objfile::find_object_file`), opened and
// locked; a batch that was interrupted there is rolled back first, with a
// line on standard error that says so.
std::unique_ptr<objfile::BufferedFile> open_track(const std::string& typed);

// The track for the typed path, opened for reading only and not locked; a
// line on standard error says when an interrupted batch is pending there.
std::unique_ptr<objfile::BufferedFile> open_track_to_read(const std::string& typed);

// Writes the 28-byte placement body `body` at file offset `offset`.
void write_placement(objfile::BufferedFile& track, std::int64_t offset, const unsigned char* body);

// One placement body of a batch: where it is, what it holds and what it is to hold.
struct BodyWrite {
    std::int64_t offset = 0;
    std::array<unsigned char, objfile::placement_size> before{}, after{};
};

// Writes the bodies of a batch so that a batch cut off at any moment leaves
// the track, for its next writer, entirely as before or entirely as after:
// the old bodies go into a rollback journal beside the track, flushed,
// before the first body is written; the bodies are flushed once; then the
// journal is removed. `on_disk(i)` is called for each write once it is on
// the disk for good: for all of them once the journal is gone. A track
// whose folder cannot hold a journal is written as the editor writes, each
// body flushed on its own, after one line on standard error saying so.
void write_batch(objfile::BufferedFile& track, const std::vector<BodyWrite>& writes,
                 const std::function<void(std::size_t)>& on_disk);

}  // namespace meshplace
