// Runs the listing in-process on an object file given as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshlist/meshlist.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace listingtest {

struct Listing {
    int status = -1;
    std::string out;
    std::string err;
};

inline Listing list_args(const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    int status = meshlist::run(args, out, err);
    return {status, out.text, err.text};
}

// The listing of a file of `bytes`, as text or with `option` (--json).
inline Listing list_bytes(const std::vector<std::uint8_t>& bytes, const std::string& option = {}) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("object.3do");
    objbuild::write_file(path, bytes);
    if (option.empty()) return list_args({"meshlist", path});
    return list_args({"meshlist", option, path});
}

inline Listing list_json_bytes(const std::vector<std::uint8_t>& bytes) { return list_bytes(bytes, "--json"); }

inline Listing list(const objbuild::ObjBuilder& file) { return list_bytes(file.bytes()); }

// Names a parameterised test case by its `name` member.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& param_info) const {
        return param_info.param.name;
    }
};

// What standard error holds after a failure with `message`.
inline std::string failure_text(const std::string& message) { return message + "Abnormal program termination\n"; }

}  // namespace listingtest
