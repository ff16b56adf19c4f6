/*
 * Switches to an unprivileged user and mounts small tmpfs file systems. As root, the constructor
 * copies the programs first, then probes each path in a forked child, so the calling process keeps
 * its own user. The first failure is kept as text and ends the checks.
 */
#include "hardening/programs.hpp"

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace hardening {

namespace {

constexpr uid_t nobody = 65534;

// The order matters: once setuid has given up root, setgroups and setgid would be refused.
bool become_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0; }

const char* const tools[] = {"meshlist", "meshconv", "meshplace"};

// Whether `path` can be started after `drop_root`, checked in a child.
bool runs_without_root(const std::string& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit keeps the child from running exit handlers and flushing buffers inherited from the
        // parent.
        if (::geteuid() == 0 && !become_nobody()) ::_exit(1);
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void drop_root() {
    // Ends the child rather than let the program start with root's powers.
    if (::geteuid() == 0 && !become_nobody()) ::_exit(126);
}

UnprivilegedPrograms::UnprivilegedPrograms() {
    namespace fs = std::filesystem;
    if (::geteuid() == 0) {
        copies_.emplace();
        std::error_code ec;
        fs::permissions(copies_->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec, ec);
        // After a failure ec stays set, so later copies are skipped and its message survives.
        for (const char* tool : tools)
            if (!ec) fs::copy_file(program(tool), copies_->file(tool), ec);
        if (ec) {
            unavailable_ = "cannot copy the programs to " + copies_->path().string() + ": " + ec.message();
            return;
        }
    }
    for (const char* tool : tools) {
        if (!runs_without_root(path(tool))) {
            unavailable_ = ::geteuid() == 0
                               ? "user nobody cannot start " + path(tool) + " (is the temporary directory closed to it?)"
                               : "cannot start " + path(tool);
            return;
        }
    }
}

std::string UnprivilegedPrograms::path(const std::string& tool) const {
    return copies_ ? copies_->file(tool) : program(tool);
}

SmallFileSystem::SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
    std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("meshtools-test", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH detaches the mount even while something still uses it.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::make_read_only() {
    // A remount ignores source and type, so both may be null.
    return mounted_ && ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace hardening
