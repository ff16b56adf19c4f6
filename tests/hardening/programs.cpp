#include "hardening/programs.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch.hpp"

namespace hardening {

namespace {

constexpr uid_t nobody = 65534;

[[noreturn]] void child(const std::string& program, const std::vector<std::string>& args, const Start& how,
                        const std::string& out_path, const std::string& err_path) {
    int in = ::open(how.input.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(126);
    if (how.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        ::_exit(126);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

std::string text_of(const std::string& path) {
    auto bytes = objbuild::read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

Outcome run_program(const std::string& tool, const std::vector<std::string>& args, const Start& how) {
    testsupport::ScratchDir capture;
    std::string program = std::string(MESHTOOLS_BINARY_DIR) + "/" + tool + "/" + tool;
    std::string out_path = how.output.empty() ? capture.file("out") : how.output;
    std::string err_path = capture.file("err");
    Outcome o;
    pid_t pid = ::fork();
    if (pid == 0) child(program, args, how, out_path, err_path);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (how.output.empty()) o.out = text_of(out_path);
    o.err = text_of(err_path);
    return o;
}

bool permissions_apply() {
    if (::geteuid() != 0) return true;
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? 0 : 1);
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
