// The track file as every way of editing it opens and writes it: found by
// the typed name, opened for reading and writing, locked against a second
// editor, and each placement body written back only into the file that was
// opened, unchanged in size; or found and opened only to be read. Failures end through `objfile::fatalexit` with
// the editor's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// The placements a batch changes, in file order, gone through once for the
// journal and once for the writes: where each body is, and its new body as
// made from the one the track holds. Nothing of a body needs to be kept
// for the batch meanwhile.
class BatchBodies {
public:
    virtual ~BatchBodies() = default;
    virtual std::size_t count() const = 0;
    // Goes back to before the first of them.
    virtual void rewind() = 0;
    // The file offset of the next body, moving on to it; nullopt after the last.
    virtual std::optional<std::int64_t> next() = 0;
    // Makes the new body of the placement that `next` gave last out of the
    // 28 bytes the track holds there.
    virtual void rewrite(unsigned char* body) const = 0;
};

// Writes the bodies of a batch so that a batch cut off at any moment leaves
// the track, for its next writer, entirely as before or entirely as after:
// the old bodies go into a rollback journal beside the track, flushed,
// before the first body is written; the bodies are flushed once; then the
// journal is removed. `on_disk(first, end)` is called for the writes from
// `first` up to `end` once they are on the disk for good: for all of them
// at once when the journal is gone. An ending
// signal (Ctrl-C, kill, a closed terminal) that comes before the journal is
// gone undoes the batch: the journal is removed, after rolling back the
// bodies written, and the run ends as the signal ends it. A track whose
// folder cannot hold a journal is written as the editor writes, each body
// flushed on its own, after one line on standard error saying so.
using OnDisk = std::function<void(std::size_t first, std::size_t end)>;
void write_batch(objfile::BufferedFile& track, BatchBodies& bodies, const OnDisk& on_disk);

}  // namespace meshplace
