// What the exports share: their output files, and the warning about faces
// that no format can show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "meshconv/outfiles.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// An output file that appears under `path` only when it is complete; fails
// with "Couldn't create PATH".
std::unique_ptr<PendingFile> create_export(const std::string& path);
// Closes and publishes `file`, written as `path`.
void publish_export(PendingFile& file, const std::string& path);
// Closes both and publishes them as one output (see
// PendingFile::publish_together): `first` at `first_path`, then `second`.
void publish_exports_together(PendingFile& first, const std::string& first_path, PendingFile& second,
                              const std::string& second_path);
std::string write_error(const std::string& path);

// The warning line about `count` faces of fewer than 3 corners left out of
// the object file `source` (empty: the one on the command line); nothing
// when there are none.
void warn_short_faces(objfile::Sink& err, std::int64_t count, const std::string& source = {});

// A warning line on standard error.
void warn(objfile::Sink& err, const std::string& line);
// The same, when there is one.
void warn(objfile::Sink& err, const std::optional<std::string>& line);

}  // namespace meshconv
