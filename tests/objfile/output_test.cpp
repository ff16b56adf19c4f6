#include "objfile/output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/fatal.hpp"
#include "support/failure.hpp"
#include "support/scratch.hpp"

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

namespace {

// Puts or hands over text until the sink gives up.
void write_a_lot(OutBuffer& out, bool hand_over) {
    if (!hand_over) {
        for (int i = 0; i < 1000000; ++i) out.put("0123456789");
        return;
    }
    for (int i = 0; i < 100; ++i) {
        std::vector<std::string> texts(3, std::string(10000, 'x'));
        out.hand_over(texts);
    }
}

}  // namespace

TEST(OutBuffer, FailedWriteIsReportedWithTheOwnersMessage) {
    for (bool hand_over : {false, true})
        for (bool raise : {false, true}) {
            FailingSink sink(200 * 1024, raise);
            std::string failure = failure_of([&] {
                OutBuffer out(sink, "Couldn't write the listing\n", 64 * 1024);
                write_a_lot(out, hand_over);
                out.flush();
            });
            EXPECT_EQ(failure, raise ? "sink gave up\n" : "Couldn't write the listing\n") << "hand_over " << hand_over;
            EXPECT_LE(sink.text.size(), 200u * 1024);
        }
}

namespace {

// Texts of many lengths: empty ones, short ones, one longer than any
// buffer; more of them than the system takes in one gathered write.
std::vector<std::string> texts_of_many_lengths(char first) {
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i) texts.push_back(std::string(i % 7 == 0 ? 0 : i * 37 % 5000, static_cast<char>(first + i % 20)));
    texts.push_back(std::string(3 * OutBuffer::default_capacity, first));
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += text;
    return all;
}

}  // namespace

TEST(OutBuffer, HandedOverTextsArriveInOrderAmongWhatWasPut) {
    for (std::size_t capacity : {std::size_t{100}, OutBuffer::default_capacity}) {
        StringSink sink;
        std::string expected;
        {
            OutBuffer out(sink, "write failed\n", capacity);
            for (char first : {'a', 'A'}) {
                out.put("before ");
                expected += "before ";
                auto texts = texts_of_many_lengths(first);
                expected += joined(texts);
                out.hand_over(texts);
                // What comes back is written by now: the caller may fill it again.
                for (std::string& text : texts) text.assign(text.size() + 10, 'z');
                out.put(" after");
                expected += " after";
            }
            EXPECT_EQ(out.bytes_written(), expected.size());
            out.flush();
        }
        EXPECT_TRUE(sink.text == expected) << "capacity " << capacity;
    }
}

TEST(FdSink, GatheredTextsArriveWholeAndInOrder) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("gathered");
    auto texts = texts_of_many_lengths('a');
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(FdSink(fileno(file)).write(views));
    std::fclose(file);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == joined(texts)) << "lengths " << written.size() << " and " << joined(texts).size();
}
