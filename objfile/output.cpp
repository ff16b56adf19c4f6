#include "objfile/output.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

#include "objfile/fatal.hpp"

namespace objfile {

bool FdSink::write(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

OutBuffer::OutBuffer(Sink& sink, std::string write_error, std::size_t capacity)
    : sink_(sink), write_error_(std::move(write_error)), capacity_(capacity), data_(new char[capacity]) {}

void OutBuffer::flush() {
    if (used_ == 0) return;
    std::size_t n = used_;
    used_ = 0;
    if (!sink_.write(data_.get(), n)) fatalexit(write_error_);
    flushed_ += n;
}

void OutBuffer::make_room(std::size_t) { flush(); }

void OutBuffer::write_through(std::string_view text) {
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
    static constexpr std::string_view abort_line = "Abnormal program termination\n";
    std::string text = failure.message();
    text += abort_line;
    err.write(text.data(), text.size());
    return exit_abnormal;
}

}  // namespace objfile
