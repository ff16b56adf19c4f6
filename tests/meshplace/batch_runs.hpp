// What the tests of meshplace's batches share: the program run in a scratch
// folder, the bundled track copied there, and tracks with placements'
// values replaced. Needs MESHPLACE_PATH and MESHTOOLS_SOURCE_DIR.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objfile/format.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace batchruns {

using Bytes = std::vector<std::uint8_t>;
using Values = std::array<std::int32_t, 6>;

inline const std::string abort_line = "Abnormal program termination\n";

inline testsupport::Outcome meshplace(const testsupport::ScratchDir& dir, const std::vector<std::string>& args,
                                      const std::string& input = "") {
    testsupport::Launch how;
    how.cwd = dir.path().string();
    how.input = input;
    return testsupport::run_program(MESHPLACE_PATH, args, how);
}

inline void write_text(const std::string& path, const std::string& text) {
    objbuild::write_file(path, Bytes(text.begin(), text.end()));
}

// The bundled track in `dir` as track.3do; its bytes.
inline Bytes bundled_track(const testsupport::ScratchDir& dir) {
    Bytes bytes = objbuild::read_file(std::string(MESHTOOLS_SOURCE_DIR) + "/examples/track.3do");
    objbuild::write_file(dir.file("track.3do"), bytes);
    return bytes;
}

// `file` with the six values of the placement whose record word is at file
// offset `toff` replaced.
inline Bytes with_values(Bytes file, const std::map<std::int64_t, Values>& changed) {
    for (const auto& [toff, values] : changed)
        for (std::size_t i = 0; i < values.size(); ++i)
            objfile::put_le32(file.data() + toff + 4 + 4 * static_cast<std::int64_t>(i), values[i]);
    return file;
}

}  // namespace batchruns
