#include "hardening/programs.hpp"

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hardening {

namespace {

constexpr uid_t nobody = 65534;

bool become_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0; }

}  // namespace

std::string program(const std::string& tool) { return std::string(MESHTOOLS_BINARY_DIR) + "/" + tool + "/" + tool; }

void drop_root() {
    if (::geteuid() == 0 && !become_nobody()) ::_exit(126);
}

bool permissions_apply() {
    if (::geteuid() != 0) return true;
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(become_nobody() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SmallFileSystem::SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
    std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("meshtools-test", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::make_read_only() {
    return mounted_ && ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace hardening
