// The Windows program runner of program.hpp: CreateProcessW with standard
// input on a pipe and standard output and error in files.
#pragma once

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace testsupport {

// Converts in two calls: the first, given no buffer, returns the number of UTF-16 units, and the
// second fills a string of that size. Passing an explicit length means no terminator is counted,
// so the two UTF-8 bytes of é give n = 1. Empty text returns early because MultiByteToWideChar
// rejects a length of zero.
inline std::wstring wide_text(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// One argument quoted so that the program's CommandLineToArgvW gives it back.
inline std::wstring quoted_argument(const std::wstring& arg) {
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so a run is held back until the next
        // character is known. For a\"b the run of 1 becomes 3: two that read back as one
        // backslash, and one that escapes the quote. Before any other character the run is copied
        // unchanged.
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

inline std::string last_error_text() {
    return "error " + std::to_string(GetLastError());
}

// A started program; `wait` collects its outcome. Throws std::runtime_error
// when the program cannot be started. The program file is the path with
// ".exe"; the command line names it as typed, as a user's shell does.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args, Launch how = {})
        : out_path_(how.out_path.empty() ? capture_.file("stdout") : how.out_path),
          err_path_(capture_.file("stderr")), out_pipe_reads_(how.out_pipe_reads),
          captured_out_(how.out_path.empty() && !how.out_pipe_reads) {
        // Both unsupported options are refused before any handle exists, so these throws have none
        // to close.
        if (how.before_exec) throw std::runtime_error("a step before the program starts needs fork");
        if (how.on_terminals) throw std::runtime_error("terminals of a test's own need a POSIX system");
        std::string exe = path;
        if (exe.size() < 4 || exe.compare(exe.size() - 4, 4, ".exe") != 0) exe += ".exe";
        std::wstring command = quoted_argument(wide_text(path));
        for (const std::string& a : args) command += L" " + quoted_argument(wide_text(a));

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE keys_read = nullptr;
        if (!CreatePipe(&keys_read, &input_, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        // The child must not inherit the write end of its own input, or it would never see end of
        // file after close_input.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        HANDLE out = INVALID_HANDLE_VALUE;
        // If the file or the pipe cannot be made, out stays INVALID_HANDLE_VALUE and the start is
        // reported as failed below.
        if (!how.out_pipe_reads) {
            out = open_for_child(out_path_, inherit);
        } else if (CreatePipe(&out_reader_, &out, &inherit, 0)) {
            SetHandleInformation(out_reader_, HANDLE_FLAG_INHERIT, 0);
            if (*how.out_pipe_reads == 0) take_from_pipe(0);  // gone before the program starts
        }
        HANDLE err = open_for_child(err_path_, inherit);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = keys_read;
        start.hStdOutput = out;
        start.hStdError = err;
        PROCESS_INFORMATION started{};
        std::wstring cwd = wide_text(how.cwd);
        // CreateProcessW may write into the command line, hence the mutable command.data(). Handle
        // inheritance is on so that the three standard handles reach the child.
        BOOL ok = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                  CreateProcessW(wide_text(exe).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 cwd.empty() ? nullptr : cwd.c_str(), &start, &started);
        // Taken before the CloseHandle calls, which could change the last error.
        std::string reason = last_error_text();
        CloseHandle(keys_read);
        // The parent's copy has to go: while a write end stays open here, take_from_pipe would
        // never see the end of the output.
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
        if (!ok) {
            // A constructor that throws gets no destructor call, so the input pipe is closed by
            // hand.
            close_input();
            throw std::runtime_error("could not start " + path + (cwd.empty() ? "" : " in " + how.cwd) + ": " + reason);
        }
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        pid_ = started.dwProcessId;
        send(how.input);
        if (!how.more_input) close_input();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // A program never waited for is terminated and then waited on, so it does not outlive this
    // object. After wait, process_ is null and nothing is killed.
    ~Program() {
        close_input();
        if (out_reader_ != nullptr) CloseHandle(out_reader_);
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
    }

    unsigned long pid() const { return pid_; }

    // More bytes on standard input (with `more_input`).
    void send(const std::string& bytes) {
        // WriteFile needs somewhere to put the count when no OVERLAPPED is given. The result is
        // ignored, since the program may end without reading all its input.
        DWORD put = 0;
        if (input_ != nullptr && !bytes.empty())
            WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    }
    // Waits until the program has read every byte sent so far, or has ended;
    // false when that takes longer than `limit`.
    bool input_taken(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            DWORD unread = 0;
            // A zero timeout makes this a poll of the process handle, which is signalled once the
            // program has ended.
            if (input_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return true;
            if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &unread, nullptr) || unread == 0) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void close_input() {
        if (input_ != nullptr) CloseHandle(input_);
        input_ = nullptr;
    }

    // Input is closed first so that a program reading to end of file can finish, and the output
    // pipe is drained before waiting because a full pipe would block the program. Captured files
    // are read only after it has ended. Outcome::signal stays 0 here; a crash shows up as its exit
    // code, so 0xC0000005 becomes -1073741819.
    Outcome wait() {
        close_input();
        Outcome o;
        if (out_reader_ != nullptr) o.out = take_from_pipe(*out_pipe_reads_);
        DWORD status = 0;
        if (process_ != nullptr && WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process_, &status))
            o.status = static_cast<int>(status);
        if (process_ != nullptr) CloseHandle(process_);
        process_ = nullptr;
        if (captured_out_) o.out = read_text(out_path_);
        o.err = read_text(err_path_);
        return o;
    }

private:
    // Reads up to `limit` bytes of standard output, then closes the pipe.
    std::string take_from_pipe(std::size_t limit) {
        std::string taken;
        char block[4096];
        DWORD got = 0;
        // The minimum keeps the total within the limit: for 5000, a full block of 4096 leaves at
        // most 904 for the next read. ReadFile fails once the writers have closed the pipe, which
        // ends the loop early.
        while (taken.size() < limit &&
               ReadFile(out_reader_, block, static_cast<DWORD>(std::min(sizeof block, limit - taken.size())), &got,
                        nullptr) &&
               got > 0)
            taken.append(block, got);
        CloseHandle(out_reader_);
        out_reader_ = nullptr;
        return taken;
    }

    static HANDLE open_for_child(const std::string& path, SECURITY_ATTRIBUTES& inherit) {
        return CreateFileW(wide_text(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Declared before the paths because members are initialised in this order and both paths may
    // come from capture_.file.
    ScratchDir capture_;
    std::string out_path_, err_path_;
    // Has a value whenever out_reader_ is open, which wait relies on when it dereferences it.
    std::optional<std::size_t> out_pipe_reads_;
    bool captured_out_;
    HANDLE process_ = nullptr;
    HANDLE out_reader_ = nullptr;
    HANDLE input_ = nullptr;
    unsigned long pid_ = 0;
};

// Because wait closes the input, more_input has no lasting effect here.
inline Outcome run_program(const std::string& path, const std::vector<std::string>& args, Launch how = {}) {
    return Program(path, args, std::move(how)).wait();
}

}  // namespace testsupport
