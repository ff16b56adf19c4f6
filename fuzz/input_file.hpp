// Fuzz targets hand the tools a file path: each input is written to one
// scratch file per process, reused for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

class InputFile {
public:
    explicit InputFile(const char* suffix = ".3do") {
        dir_ = scratch_root() + "/meshtools-fuzz-XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) std::abort();
        path_ = dir_ + "/input" + suffix;
    }
    ~InputFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    void write(const std::uint8_t* data, std::size_t size) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        if (std::fclose(f) != 0) std::abort();
    }

private:
    // TMPDIR when set; else a memory file system where there is one, so that
    // the editor's flush of every placement costs no disk write.
    static std::string scratch_root() {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp && *tmp) return tmp;
        if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return "/tmp";
    }

    std::string dir_;
    std::string path_;
};

}  // namespace fuzzsupport
