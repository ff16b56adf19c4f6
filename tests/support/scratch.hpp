// A scratch directory per test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

class ScratchDir {
public:
    // A new directory of a random name in the temporary directory, that
    // only its owner may enter.
    ScratchDir() {
        namespace fs = std::filesystem;
        std::random_device seed;
        std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = fs::temp_directory_path() / ("meshtools-test-" + std::to_string(random() % 1000000000));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                fs::permissions(candidate, fs::perms::owner_all, ec);
                path_ = candidate;
                return;
            }
            if (ec) throw std::runtime_error("cannot make a scratch directory: " + ec.message());
        }
        throw std::runtime_error("cannot make a scratch directory");
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` (UTF-8) in the directory, as UTF-8 text.
    std::string file(const std::string& name) const {
        auto text = (path_ / std::u8string(name.begin(), name.end())).u8string();
        return {text.begin(), text.end()};
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
