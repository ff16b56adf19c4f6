// The record scanner shared by the converter and the editor: a forward
// search in 4-byte steps for an accepted record word, and the reading of a
// record word in its three parts. Failures end through `fatalexit`.
#pragma once

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace objfile {

// Searches from the current position, in whole 4-byte steps, for a word with
// type byte 1..maxtype, mid bytes 0 and marker 0x80. Found: returns true with
// the position on that word (it is not consumed). End of file: false.
bool findrecord(BufferedFile& fd, int maxtype);

// Reads the type byte, the two mid bytes and the marker byte, in three
// separate reads, and advances the position by 4.
RecordWord readrecword(BufferedFile& fd);

}  // namespace objfile
