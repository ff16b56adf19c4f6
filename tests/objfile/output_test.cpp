#include "objfile/output.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <csignal>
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

#ifdef _WIN32
int make_pipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY); }
void close_fd(int fd) { _close(fd); }
#else
int make_pipe(int ends[2]) { return pipe(ends); }
void close_fd(int fd) { close(fd); }
#endif

// Takes `limit` bytes, then fails (or raises its own failure); with
// `reader_leaves`, as a pipe whose reader has closed it.
class FailingSink : public Sink {
public:
    FailingSink(std::size_t limit, bool raise, bool reader_leaves = false)
        : limit_(limit), raise_(raise), reader_leaves_(reader_leaves) {}
    bool write(const char* data, std::size_t n) override {
        if (text.size() + n > limit_) {
            if (raise_) fatalexit("sink gave up\n");
            gone_ = reader_leaves_;
            return false;
        }
        text.append(data, n);
        return true;
    }
    bool reader_gone() const override { return gone_; }
    std::string text;

private:
    std::size_t limit_;
    bool raise_;
    bool reader_leaves_;
    bool gone_ = false;
};

// A string that a person reads on a terminal.
class TerminalSink : public StringSink {
public:
    bool is_terminal() const override { return true; }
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

// A write that meets a pipe without its reader fails as a closed pipe,
// which the top of the tool ends quietly; any other failed write is a fault.
// So whether the writer thread or the caller met it.
TEST(OutBuffer, AClosedPipeIsAFailureOfItsOwnKind) {
    for (std::size_t capacity : {std::size_t{1024}, std::size_t{64 * 1024}})
        for (bool hand_over : {false, true})
            for (bool reader_leaves : {false, true}) {
                SCOPED_TRACE(std::to_string(capacity) + (hand_over ? " hand over" : " put") +
                             (reader_leaves ? ", reader leaves" : ", fault"));
                FailingSink sink(200 * 1024, false, reader_leaves);
                try {
                    OutBuffer out(sink, "Couldn't write the listing\n", capacity);
                    write_a_lot(out, hand_over);
                    out.flush();
                    ADD_FAILURE() << "no failure";
                } catch (const Fatal& failure) {
                    EXPECT_EQ(failure.message(), "Couldn't write the listing\n");
                    EXPECT_EQ(failure.cause(), reader_leaves ? Fatal::Cause::closed_pipe : Fatal::Cause::fault);
                }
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

// The system's report of a pipe whose reader has closed it reaches the sink;
// a pipe's reader that stays, or a full device, is no such thing.
TEST(FdSink, KnowsAPipeWhoseReaderHasGone) {
#ifndef _WIN32
    auto previous = std::signal(SIGPIPE, SIG_IGN);  // the write fails instead of ending the test
#endif
    int ends[2];
    ASSERT_EQ(make_pipe(ends), 0);
    FdSink sink(ends[1]);
    EXPECT_TRUE(sink.write("abc", 3));
    EXPECT_FALSE(sink.reader_gone());
    close_fd(ends[0]);
    EXPECT_FALSE(sink.write("abc", 3));
    EXPECT_TRUE(sink.reader_gone());
    close_fd(ends[1]);
#ifndef _WIN32
    std::signal(SIGPIPE, previous);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    FdSink full_sink(fileno(full));
    EXPECT_FALSE(full_sink.write("abc", 3));
    EXPECT_FALSE(full_sink.reader_gone());
    std::fclose(full);
#endif
}

// A message on a terminal shows the control codes of each line as '?'
// (it may quote a name from a file); elsewhere it goes as it is.
TEST(WriteMessage, OnATerminalShowsControlCodesAsQuestionMarks) {
    const std::string message = "Couldn't find X\x1B[2J\x7F\u00A2\x01.3DO\n\x9B\u0085 and \u2026\n";
    TerminalSink terminal;
    write_message(terminal, message);
    EXPECT_EQ(terminal.text, "Couldn't find X?[2J?\u00A2?.3DO\n?? and \u2026\n");
    StringSink file;
    write_message(file, message);
    EXPECT_EQ(file.text, message);
    TerminalSink unended;
    write_message(unended, "a\x07");
    EXPECT_EQ(unended.text, "a?");
}

// The message of an abnormal end, so shown, then the abort line.
TEST(WriteMessage, AbnormalEndShowsTheMessageSo) {
    TerminalSink terminal;
    EXPECT_EQ(abnormal_end(Fatal("Bad name \x1B]0;\x07\n"), terminal), exit_abnormal);
    EXPECT_EQ(terminal.text, "Bad name ?]0;?\nAbnormal program termination\n");
}
