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

// Goes where `findrecord(fd, maxtype)` goes, for a `maxtype` of at least
// `type` (1 to 255), called again after each accepted word of another type:
// the position ends on the next word that is the record word of `type` with
// mid bytes 0 (true), or at the end of the file (false), with the same
// failures on the way.
bool find_record_of_type(BufferedFile& fd, int type);

// Reads the type byte, the two mid bytes and the marker byte, in three
// separate reads, and advances the position by 4.
RecordWord readrecword(BufferedFile& fd);

}  // namespace objfile
