#include "objfile/output.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "objfile/fatal.hpp"
#include "support/failure.hpp"

using namespace objfile;
using testsupport::failure_of;

namespace {

// Takes `limit` bytes, then fails (or raises its own failure).
class FailingSink : public Sink {
public:
    FailingSink(std::size_t limit, bool raise) : limit_(limit), raise_(raise) {}
    bool write(const char* data, std::size_t n) override {
        if (text.size() + n > limit_) {
            if (raise_) fatalexit("sink gave up\n");
            return false;
        }
        text.append(data, n);
        return true;
    }
    std::string text;

private:
    std::size_t limit_;
    bool raise_;
};

}  // namespace

TEST(OutBuffer, LargeOutputArrivesInOrderThroughTheWriter) {
    for (std::size_t capacity : {std::size_t{100}, std::size_t{64 * 1024}, OutBuffer::default_capacity}) {
        StringSink sink;
        std::string expected;
        {
            OutBuffer out(sink, "write failed\n", capacity);
            for (int i = 0; i < 300000; ++i) {
                out.put_int(i - 1000, 7);
                out.put(' ');
                expected += std::string(7 - std::min<std::size_t>(7, std::to_string(i - 1000).size()), ' ') +
                            std::to_string(i - 1000) + ' ';
            }
            out.put(std::string(3 * capacity, 'x'));  // larger than the buffer
            expected += std::string(3 * capacity, 'x');
            EXPECT_EQ(out.bytes_written(), expected.size());
            out.flush();
        }
        EXPECT_TRUE(sink.text == expected) << "capacity " << capacity;
    }
}

TEST(OutBuffer, FailedWriteIsReportedWithTheOwnersMessage) {
    for (bool raise : {false, true}) {
        FailingSink sink(200 * 1024, raise);
        std::string failure = failure_of([&] {
            OutBuffer out(sink, "Couldn't write the listing\n", 64 * 1024);
            for (int i = 0; i < 1000000; ++i) out.put("0123456789");
            out.flush();
        });
        EXPECT_EQ(failure, raise ? "sink gave up\n" : "Couldn't write the listing\n");
        EXPECT_LE(sink.text.size(), 200u * 1024);
    }
}
