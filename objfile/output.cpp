/*
 * Collects formatted bytes in a buffer and passes full buffers, or whole groups of finished texts,
 * to a sink. With a large enough buffer a writer thread does the writing: `send` and `hand_over`
 * wait until it is idle, swap storage and set `pieces_`, then start it again, so no more than one
 * write is under way and the output keeps its order. A failed write surfaces at the caller's next
 * wait. Bytes still in the buffer go out only through `flush` or a later hand-over, since the
 * destructor sends nothing.
 */
#include "objfile/output.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "objfile/cp437.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"

namespace objfile {

// Stops at the first text that fails; those before it have already gone out.
bool Sink::write(std::span<const std::string_view> texts) {
    for (std::string_view text : texts)
        if (!write(text.data(), text.size())) return false;
    return true;
}

FdSink::FdSink(int fd) : fd_(fd), terminal_(stream_is_terminal(fd)) {}

bool FdSink::write(const char* data, std::size_t n) { return written(write_stream(fd_, data, n)); }

bool FdSink::write(std::span<const std::string_view> texts) { return written(write_stream(fd_, texts)); }

// Once set, `reader_gone_` stays set, so `write_failed` can still tell the cause when the caller
// learns of the failure later.
bool FdSink::written(bool ok) {
    if (!ok && write_met_closed_pipe()) reader_gone_ = true;
    return ok;
}

void write_failed(const Sink& sink, std::string message) {
    throw Fatal(std::move(message), sink.reader_gone() ? Fatal::Cause::closed_pipe : Fatal::Cause::fault);
}

namespace {

// Buffers smaller than this are written by the caller itself: a thread
// would cost more than the overlap gains.
constexpr std::size_t background_threshold = 64 * 1024;

}  // namespace

// Writes one handed-over buffer or group of texts at a time into the sink.
class OutBuffer::Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink), thread_([this] { loop(); }) {}
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Waits until the buffer handed over last is written; false once any
    // write has failed. A failure the sink raised itself is raised again
    // here, in the caller's thread.
    bool wait_idle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (raised_) std::rethrow_exception(raised_);
        return !failed_;
    }

    // Starts writing the texts; the caller keeps them until idle.
    void start(std::span<const std::string_view> texts) {
        {
            std::lock_guard lock(mutex_);
            pending_ = texts;
            busy_ = true;
        }
        changed_.notify_all();
    }

private:
    void loop() {
        leave_signals_to_other_threads();
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || busy_; });
            // `busy_` is tested rather than `stop_`, so a write handed over just before the
            // destructor ran is still carried out before the thread ends.
            if (!busy_) return;
            auto texts = pending_;
            bool failed = failed_;
            lock.unlock();
            bool ok = false;
            std::exception_ptr raised;
            try {
                // After one failure later texts are dropped, so nothing follows a gap in the
                // output. `busy_` is still cleared below, or `wait_idle` would hang.
                ok = !failed && sink_.write(texts);
            } catch (...) {
                raised = std::current_exception();
            }
            lock.lock();
            if (!ok) failed_ = true;
            if (raised && !raised_) raised_ = raised;
            busy_ = false;
            changed_.notify_all();
        }
    }

    Sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::span<const std::string_view> pending_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::exception_ptr raised_;
    std::thread thread_;  // last: it starts once everything above is set up
};

OutBuffer::OutBuffer(Sink& sink, std::string write_error, std::size_t capacity, Writing writing)
    : sink_(sink), write_error_(std::move(write_error)), capacity_(capacity), writing_(writing),
      data_(new char[capacity]) {}

OutBuffer::~OutBuffer() = default;

bool OutBuffer::writes_in_background() const {
    return writing_ == Writing::in_background && capacity_ >= background_threshold;
}

void OutBuffer::raise_write_error() const { objfile::write_failed(sink_, write_error_); }

OutBuffer::Writer& OutBuffer::idle_writer() {
    if (!writer_) writer_ = std::make_unique<Writer>(sink_);
    if (!writer_->wait_idle()) raise_write_error();
    return *writer_;
}

void OutBuffer::send() {
    if (used_ == 0) return;
    std::size_t n = used_;
    used_ = 0;
    flushed_ += n;
    if (!writes_in_background()) {
        if (!sink_.write(data_.get(), n)) raise_write_error();
        return;
    }
    // The wait comes before the swap because the thread may still be reading `spare_` and
    // `pieces_`. After it, the full buffer becomes `spare_` and the caller fills the other one.
    Writer& writer = idle_writer();
    if (!spare_) spare_.reset(new char[capacity_]);
    std::swap(data_, spare_);
    pieces_.assign(1, std::string_view(spare_.get(), n));
    writer.start(pieces_);
}

void OutBuffer::flush() {
    send();
    if (writer_ && !writer_->wait_idle()) raise_write_error();
}

void OutBuffer::write_through(std::string_view text) {
    // Waiting for the writer thread here keeps the bytes in order and keeps two threads from
    // writing into the sink at once.
    flush();
    if (!sink_.write(text.data(), text.size())) raise_write_error();
    flushed_ += text.size();
}

void OutBuffer::hand_over(std::vector<std::string>& texts) {
    if (!writes_in_background()) {
        for (const std::string& text : texts) write_through(text);
        return;
    }
    send();
    Writer& writer = idle_writer();
    // Only now may `handed_` change, as the thread was reading it until `idle_writer` returned.
    // The views are taken after the swap, so they point into the new texts.
    std::swap(texts, handed_);
    pieces_.assign(handed_.begin(), handed_.end());
    for (std::string_view text : pieces_) flushed_ += text.size();
    writer.start(pieces_);
}

void OutBuffer::put_int(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough.
    char* p = reserve(24);
    commit(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
}

void OutBuffer::put_int(std::int64_t value, int width) {
    char digits[24];
    auto len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    char* p = reserve(64);
    // For -42 and width 6, `len` is 3 and `pad` is 3. A width above 40 counts as 40, which keeps
    // the result within the 64 bytes reserved.
    int pad = width > len ? std::min(width, 40) - len : 0;
    std::memset(p, ' ', static_cast<std::size_t>(pad));
    std::memcpy(p + pad, digits, static_cast<std::size_t>(len));
    commit(static_cast<std::size_t>(pad + len));
}

void write_message(Sink& err, std::string_view text) {
    if (!err.is_terminal()) {
        err.write(text.data(), text.size());
        return;
    }
    std::string shown;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        shown += terminal_safe_utf8(text.substr(start, end - start));
        if (end < text.size()) shown += '\n';
        // Steps over the newline. For "a\n" `start` becomes 2 and the loop ends without adding an
        // empty line.
        start = end + 1;
    }
    err.write(shown.data(), shown.size());
}

int abnormal_end(const Fatal& failure, Sink& err) {
    // `end_for_closed_pipe` is called only when the cause is a closed pipe; any other answer than
    // `quiet_end` still prints the message.
    if (failure.cause() == Fatal::Cause::closed_pipe && end_for_closed_pipe() == ClosedPipe::quiet_end)
        return exit_abnormal;
    write_message(err, failure.message() + abort_line);
    return exit_abnormal;
}

}  // namespace objfile
