#include "objfile/ordered_work.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

// Squares a job; fails on a negative one; tells which thread did it.
struct Squarer {
    std::thread::id* last_thread;
    int run(int job) {
        *last_thread = std::this_thread::get_id();
        if (job < 0) throw std::runtime_error("negative job");
        return job * job;
    }
};

using Work = objfile::OrderedWork<Squarer, int, int>;

TEST(OrderedWork, ResultsAndFailuresComeInTheOrderOfTheJobs) {
    std::thread::id seen;
    Work work(3, [&] { return std::make_unique<Squarer>(Squarer{&seen}); });
    for (int job : {1, 2, 3, 4, -5, 6}) work.submit(job);
    std::vector<int> results;
    for (int k = 0; k < 4; ++k) results.push_back(work.next());
    EXPECT_EQ(results, (std::vector<int>{1, 4, 9, 16}));
    EXPECT_THROW(work.next(), std::runtime_error);
    EXPECT_EQ(work.next(), 36);
    EXPECT_EQ(work.pending(), 0u);
}

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
TEST(OrderedWork, WithoutThreadsTheCallerDoesTheJobs) {
    GTEST_SKIP() << "needs fork and an address-space limit (POSIX, no address sanitizer)";
}
#else
// The size of this process's address space, in bytes.
rlim_t address_space() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(OrderedWork, WithoutThreadsTheCallerDoesTheJobs) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for small allocations, none for a thread's stack.
        rlimit limit{address_space() + (2 << 20), RLIM_INFINITY};
        limit.rlim_max = limit.rlim_cur;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        // Stacks of threads that ended earlier are kept for new ones: the
        // child takes them all with threads that never end.
        try {
            for (int k = 0; k < 64; ++k) std::thread([] { pause(); }).detach();
            _exit(13);
        } catch (const std::system_error&) {
        }
        try {
            std::thread::id seen;
            Work work(3, [&] { return std::make_unique<Squarer>(Squarer{&seen}); });
            for (int job : {2, 3, 4}) work.submit(job);
            bool in_order = work.next() == 4 && work.next() == 9 && work.next() == 16;
            _exit(!in_order ? 11 : seen != std::this_thread::get_id() ? 12 : 0);
        } catch (...) {
            _exit(14);  // the work could not start
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
