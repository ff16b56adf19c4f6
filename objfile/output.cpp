#include "objfile/output.hpp"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"

namespace objfile {

bool FdSink::write(const char* data, std::size_t n) { return write_stream(fd_, data, n); }

namespace {

// Buffers smaller than this are written by the caller itself: a thread
// would cost more than the overlap gains.
constexpr std::size_t background_threshold = 64 * 1024;

}  // namespace

// Writes one handed-over buffer at a time into the sink.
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
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        if (raised_) std::rethrow_exception(raised_);
        return !failed_;
    }

    // Starts writing `n` bytes at `data`; the caller keeps them until idle.
    void start(const char* data, std::size_t n) {
        {
            std::lock_guard lock(mutex_);
            pending_ = data;
            size_ = n;
        }
        changed_.notify_all();
    }

private:
    void loop() {
        leave_signals_to_other_threads();
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || pending_ != nullptr; });
            if (pending_ == nullptr) return;
            const char* data = pending_;
            std::size_t n = size_;
            bool failed = failed_;
            lock.unlock();
            bool ok = false;
            std::exception_ptr raised;
            try {
                ok = !failed && sink_.write(data, n);
            } catch (...) {
                raised = std::current_exception();
            }
            lock.lock();
            if (!ok) failed_ = true;
            if (raised && !raised_) raised_ = raised;
            pending_ = nullptr;
            changed_.notify_all();
        }
    }

    Sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* pending_ = nullptr;
    std::size_t size_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    std::exception_ptr raised_;
    std::thread thread_;  // last: it starts once everything above is set up
};

OutBuffer::OutBuffer(Sink& sink, std::string write_error, std::size_t capacity, Writing writing)
    : sink_(sink), write_error_(std::move(write_error)), capacity_(capacity), writing_(writing),
      data_(new char[capacity]) {}

OutBuffer::~OutBuffer() = default;

void OutBuffer::send() {
    if (used_ == 0) return;
    std::size_t n = used_;
    used_ = 0;
    flushed_ += n;
    if (writing_ == Writing::by_caller || capacity_ < background_threshold) {
        if (!sink_.write(data_.get(), n)) fatalexit(write_error_);
        return;
    }
    if (!writer_) {
        spare_.reset(new char[capacity_]);
        writer_ = std::make_unique<Writer>(sink_);
    }
    if (!writer_->wait_idle()) fatalexit(write_error_);
    std::swap(data_, spare_);
    writer_->start(spare_.get(), n);
}

void OutBuffer::flush() {
    send();
    if (writer_ && !writer_->wait_idle()) fatalexit(write_error_);
}

void OutBuffer::write_through(std::string_view text) {
    flush();
    if (!sink_.write(text.data(), text.size())) fatalexit(write_error_);
    flushed_ += text.size();
}

void OutBuffer::put_int(std::int64_t value) {
    char* p = reserve(24);
    commit(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
}

void OutBuffer::put_int(std::int64_t value, int width) {
    char digits[24];
    auto len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    char* p = reserve(64);
    int pad = width > len ? std::min(width, 40) - len : 0;
    std::memset(p, ' ', static_cast<std::size_t>(pad));
    std::memcpy(p + pad, digits, static_cast<std::size_t>(len));
    commit(static_cast<std::size_t>(pad + len));
}

int abnormal_end(const Fatal& failure, Sink& err) {
    std::string text = failure.message();
    text += abort_line;
    err.write(text.data(), text.size());
    return exit_abnormal;
}

}  // namespace objfile
