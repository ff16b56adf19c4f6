// The POSIX program runner of program.hpp: fork, pipes and exec.
#pragma once

#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

// Every program run leaves /dev/null the null device it was: a run that
// replaced it (an output gone wrong, run as root) fails the test that
// started it.
inline void expect_dev_null_still_a_device() {
    struct stat st {};
    bool device = ::lstat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
    EXPECT_TRUE(device) << "/dev/null is no longer the null device after a program run";
}

// A started program; `wait` collects its outcome. Throws std::runtime_error
// when the program cannot be started (its path not reachable or not
// executable, its directory missing): the message names the step and errno.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args, Launch how = {})
        : out_path_(how.out_path.empty() ? capture_.file("stdout") : how.out_path),
          err_path_(capture_.file("stderr")), out_pipe_reads_(how.out_pipe_reads),
          captured_out_(how.out_path.empty() && !how.out_pipe_reads && !how.on_terminals),
          captured_err_(!how.on_terminals) {
        int child_out = -1, child_err = -1;
        if (how.out_pipe_reads) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            out_reader_ = ends[0];
            child_out = ends[1];
            if (*how.out_pipe_reads == 0) take_from_pipe(0);  // gone before the program starts
        }
        if (how.on_terminals) {
            open_terminal(out_terminal_, child_out);
            open_terminal(err_terminal_, child_err);
        }
        std::vector<std::string> argv_text{path};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        int keys[2], report[2];
        if (pipe(keys) != 0 || pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(keys[1]);
            close(report[0]);
            int out = child_out >= 0 ? child_out : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = child_err >= 0 ? child_err : ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(keys[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                fail_in_child(report[1], Step::streams);
            if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) fail_in_child(report[1], Step::directory);
            if (report[1] != 3 && (dup2(report[1], 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0))
                fail_in_child(report[1], Step::streams);
            close_range(4, ~0u, 0);
            if (how.before_exec) how.before_exec();
            execv(argv[0], argv.data());
            fail_in_child(3, Step::exec);
        }
        close(keys[0]);
        close(report[1]);
        for (int fd : {child_out, child_err})
            if (fd >= 0) close(fd);
        input_ = keys[1];
        check_started(report[0], path, how.cwd);
        // The program may end before it has read all its input; a write into
        // the closed pipe then fails, which is no fault of the run.
        std::signal(SIGPIPE, SIG_IGN);
        send(how.input);
        if (!how.more_input) close_input();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        close_input();
        for (int fd : {out_reader_, out_terminal_, err_terminal_})
            if (fd >= 0) close(fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // More bytes on standard input (with `more_input`).
    void send(const std::string& bytes) {
        if (input_ >= 0 && !bytes.empty() && write(input_, bytes.data(), bytes.size()) < 0) {
        }
    }
    // Waits until the program has read every byte sent so far, or has ended;
    // false when that takes longer than `limit`.
    bool input_taken(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int unread = 0;
            if (input_ < 0 || ioctl(input_, FIONREAD, &unread) != 0 || unread == 0) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    Outcome wait() {
        close_input();
        Outcome o;
        if (out_reader_ >= 0) o.out = take_from_pipe(*out_pipe_reads_);
        if (out_terminal_ >= 0) read_terminals(o);
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        }
        pid_ = -1;
        expect_dev_null_still_a_device();
        if (captured_out_) o.out = read_text(out_path_);
        if (captured_err_) o.err = read_text(err_path_);
        return o;
    }

private:
    // A pseudo-terminal whose bytes pass unchanged: `master` for the test,
    // `slave` for the child's stream.
    static void open_terminal(int& master, int& slave) {
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }

    // Reads up to `limit` bytes of standard output, then closes the pipe.
    std::string take_from_pipe(std::size_t limit) {
        std::string taken;
        char block[4096];
        while (taken.size() < limit) {
            ssize_t n = read(out_reader_, block, std::min(sizeof block, limit - taken.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            taken.append(block, static_cast<std::size_t>(n));
        }
        close(out_reader_);
        out_reader_ = -1;
        return taken;
    }

    // Reads both terminals until the program has closed them (the master
    // then reports EIO).
    void read_terminals(Outcome& o) {
        pollfd ends[2] = {{out_terminal_, POLLIN, 0}, {err_terminal_, POLLIN, 0}};
        std::string* texts[2] = {&o.out, &o.err};
        char block[4096];
        while (ends[0].fd >= 0 || ends[1].fd >= 0) {
            if (poll(ends, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (ends[i].fd < 0 || ends[i].revents == 0) continue;
                ssize_t n = read(ends[i].fd, block, sizeof block);
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) texts[i]->append(block, static_cast<std::size_t>(n));
                else ends[i].fd = -1;
            }
        }
    }

    enum class Step : int { streams, directory, exec };
    struct Failure {
        Step step;
        int error;
    };

    // Tells the parent which step failed and why, then ends the child.
    [[noreturn]] static void fail_in_child(int report, Step step) {
        Failure f{step, errno};
        if (write(report, &f, sizeof f) < 0) {
        }
        _exit(127);
    }

    // The report pipe closes without a word when the exec succeeds.
    void check_started(int report, const std::string& path, const std::string& cwd) {
        Failure f{};
        ssize_t n;
        do {
            n = read(report, &f, sizeof f);
        } while (n < 0 && errno == EINTR);
        close(report);
        if (n != static_cast<ssize_t>(sizeof f)) return;
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close_input();
        const char* what = f.step == Step::exec        ? "could not start "
                           : f.step == Step::directory ? "could not enter the directory of "
                                                       : "could not set up the standard streams of ";
        std::string where = f.step == Step::directory ? " (" + cwd + ")" : std::string();
        throw std::runtime_error(what + path + where + ": " + std::strerror(f.error));
    }

    ScratchDir capture_;
    std::string out_path_, err_path_;
    std::optional<std::size_t> out_pipe_reads_;
    bool captured_out_, captured_err_;
    pid_t pid_ = -1;
    int input_ = -1;
    int out_reader_ = -1;
    int out_terminal_ = -1, err_terminal_ = -1;
};

inline Outcome run_program(const std::string& path, const std::vector<std::string>& args, Launch how = {}) {
    return Program(path, args, std::move(how)).wait();
}

}  // namespace testsupport
