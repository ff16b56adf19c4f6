// The track file as every way of editing it opens and writes it: found by
// the typed name, opened for reading and writing, locked against a second
// editor, and each placement body written back only into the file that was
// opened, unchanged in size; or found and opened only to be read. Failures end through `objfile::fatalexit` with
// the editor's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "objfile/buffered_file.hpp"

namespace meshplace {

// The track for the typed path (see `objfile::find_object_file`), opened and locked.
std::unique_ptr<objfile::BufferedFile> open_track(const std::string& typed);

// The track for the typed path, opened for reading only and not locked.
std::unique_ptr<objfile::BufferedFile> open_track_to_read(const std::string& typed);

// Writes the 28-byte placement body `body` at file offset `offset`.
void write_placement(objfile::BufferedFile& track, std::int64_t offset, const unsigned char* body);

}  // namespace meshplace
