// Runs the import in-process on model files written into a scratch folder,
// and reads back what it wrote through the listing.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meshimport/importer.hpp"
#include "meshlist/meshlist.hpp"
#include "support/scratch.hpp"

namespace importtest {

struct Run {
    int status = -1;
    std::string out, err;
};

inline Run run_import(std::vector<std::string> args) {
    args.insert(args.begin(), "meshimport");
    objfile::StringSink out, err;
    int status = meshimport::run(args, out, err);
    return {status, out.text, err.text};
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(std::filesystem::u8path(path), std::ios::binary);
    f << text;
}

// The listing of an object file as JSON; fails the test unless it lists
// cleanly.
inline nlohmann::json listing(const std::string& path) {
    objfile::StringSink out, err;
    int status = meshlist::run({"meshlist", "--json", path}, out, err);
    EXPECT_EQ(status, 0) << err.text;
    if (status != 0) return nlohmann::json::object();
    return nlohmann::json::parse(out.text);
}

inline std::vector<std::string> entries_of(const testsupport::ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string failure(const std::string& message) { return message + "Abnormal program termination\n"; }

}  // namespace importtest
