// Fuzz targets hand the tools a file path: each input is written to one
// scratch file per process, reused for every input. The scratch files live in
// memory, so that the flush the editor does for every placement (and any
// other flush) costs no disk write and cannot make a slow disk look like a
// hang: in a directory on a memory file system (TMPDIR when it is one, else
// /dev/shm), or where there is none, the input is an anonymous memory file
// reached through a link of that name.
#pragma once

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

class InputFile {
public:
    explicit InputFile(const char* suffix = ".3do") {
        std::string root = scratch_root();
        dir_ = root + "/meshtools-fuzz-XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) std::abort();
        path_ = dir_ + "/input" + suffix;
        if (!in_memory(root)) {
            memory_file_ = memfd_create("meshtools-fuzz-input", MFD_CLOEXEC);
            std::string target = "/proc/self/fd/" + std::to_string(memory_file_);
            if (memory_file_ < 0 || symlink(target.c_str(), path_.c_str()) != 0) std::abort();
        }
    }
    ~InputFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
        if (memory_file_ >= 0) close(memory_file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    void write(const std::uint8_t* data, std::size_t size) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        if (std::fclose(f) != 0) std::abort();
    }

private:
    static bool in_memory(const std::string& dir) {
        struct statfs fs {};
        return statfs(dir.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    }

    static std::string scratch_root() {
        const char* tmp = std::getenv("TMPDIR");
        std::string fallback = tmp && *tmp ? tmp : "/tmp";
        for (const std::string& dir : {fallback, std::string("/dev/shm")})
            if (access(dir.c_str(), W_OK | X_OK) == 0 && in_memory(dir)) return dir;
        return fallback;
    }

    std::string dir_;
    std::string path_;
    int memory_file_ = -1;
};

}  // namespace fuzzsupport
