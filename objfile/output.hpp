// Output through large buffers into a sink (a file descriptor, or a string
// in tests). A full buffer is handed to a writer thread while the next one
// fills, so that formatting and the system's writing overlap. A failed write
// is reported once, with the message the owner of the buffer gave, through
// `fatalexit`, at the next hand-over or `flush`; a write into a pipe whose
// reader has gone is no fault worth a message (see `abnormal_end`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace objfile {

class Sink {
public:
    virtual ~Sink() = default;
    // Writes all `n` bytes or returns false.
    virtual bool write(const char* data, std::size_t n) = 0;
    // Writes all the texts one after the other or returns false.
    virtual bool write(std::span<const std::string_view> texts);
    // Whether a person reads the sink on a terminal: names from a file go
    // there with their control codes shown as '?' (see terminal_safe_bytes).
    virtual bool is_terminal() const { return false; }
    // Whether a write failed because the reader of a pipe closed it.
    virtual bool reader_gone() const { return false; }
};

class FdSink : public Sink {
public:
    // Whether `fd` is a terminal is asked here, once for the stream.
    explicit FdSink(int fd);
    bool write(const char* data, std::size_t n) override;
    bool write(std::span<const std::string_view> texts) override;
    bool is_terminal() const override { return terminal_; }
    bool reader_gone() const override { return reader_gone_; }
    int fd() const { return fd_; }

private:
    bool written(bool ok);

    int fd_;
    bool terminal_;
    std::atomic<bool> reader_gone_ = false;  // set by whichever thread wrote
};

class StringSink : public Sink {
public:
    bool write(const char* data, std::size_t n) override {
        text.append(data, n);
        return true;
    }
    std::string text;
};

class OutBuffer {
public:
    static constexpr std::size_t default_capacity = 512 * 1024;
    // Who writes a full buffer: a writer thread while the next one fills, or
    // the caller at once (several buffers that write into one file contend
    // for it, and gain nothing from threads).
    enum class Writing { in_background, by_caller };

    OutBuffer(Sink& sink, std::string write_error, std::size_t capacity = default_capacity,
              Writing writing = Writing::in_background);
    ~OutBuffer();
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    void put(std::string_view text) {
        if (text.size() > capacity_ - used_) send();
        if (text.size() > capacity_) return write_through(text);
        text.copy(data_.get() + used_, text.size());
        used_ += text.size();
    }
    void put(char c) {
        if (used_ == capacity_) send();
        data_[used_++] = c;
    }
    // Room for at least `n` bytes at the end of the buffer (n <= 64);
    // `commit` then takes the bytes written there.
    char* reserve(std::size_t n) {
        if (n > capacity_ - used_) send();
        return data_.get() + used_;
    }
    void commit(std::size_t n) { used_ += n; }

    // Writes out what was put so far, then `text` straight from where it
    // lies, in the caller's thread: for texts made whole elsewhere.
    void write_through(std::string_view text);
    // Writes out what was put so far, then hands `texts` on to be written
    // one after the other, by the writer thread while the caller goes on:
    // for texts made whole elsewhere, without copying them. `texts` comes
    // back holding the texts handed over before, written by now, whose
    // storage the caller may fill again.
    void hand_over(std::vector<std::string>& texts);

    void put_int(std::int64_t value);
    // The value right-aligned in at least `width` characters, as "%*ld" does.
    void put_int(std::int64_t value, int width);

    // Writes out everything put so far and waits until it is written.
    void flush();
    std::uint64_t bytes_written() const { return flushed_ + used_; }

private:
    class Writer;

    [[noreturn]] void raise_write_error() const;
    // Hands the filled part of the buffer on to be written.
    void send();
    bool writes_in_background() const;
    // The writer thread, started when first needed, once it is idle.
    Writer& idle_writer();

    Sink& sink_;
    std::string write_error_;
    std::size_t capacity_;
    Writing writing_;
    std::unique_ptr<char[]> data_;
    std::unique_ptr<char[]> spare_;  // the buffer the writer thread holds
    std::vector<std::string> handed_;  // the texts handed over last
    std::vector<std::string_view> pieces_;  // what the writer thread writes
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
    std::unique_ptr<Writer> writer_;  // last: it stops before the buffers go
};

// Raises the failure of a write into `sink`, with `message`: a failure
// of its own kind when the reader of a pipe has gone.
[[noreturn]] void write_failed(const Sink& sink, std::string message);

// Writes a tool's message to standard error `err`; where that is a terminal,
// with the control codes of each line shown as '?' (a message may quote a
// name from a file).
void write_message(Sink& err, std::string_view text);

}  // namespace objfile
