// Work shared out between threads: the calling one and up to `threads` - 1
// more, each taking the next run of items until none is left.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "objfile/ending_signals.hpp"

namespace meshimport {

// Calls `work(i, worker)` for every i below `n`, `worker` telling the
// thread (below `threads`) for what it keeps of its own. Items are taken in
// runs of `run`. The first exception that leaves `work` stops the taking of
// new runs and is raised again here once every thread has ended.
template <class Work>
void for_each_item(std::size_t n, unsigned threads, std::size_t run, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto serve = [&](unsigned worker) {
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                std::size_t begin = next.fetch_add(run);
                if (begin >= n) return;
                for (std::size_t i = begin; i < std::min(n, begin + run); ++i) work(i, worker);
            }
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    std::size_t helpers = std::min<std::size_t>(threads, (n + run - 1) / run);
    std::vector<std::thread> started;
    // Where the system has no more threads to give, fewer do the work.
    try {
        for (unsigned w = 1; w < helpers; ++w)
            started.emplace_back([&serve, w] {
                objfile::leave_signals_to_other_threads();
                serve(w);
            });
    } catch (const std::system_error&) {
    }
    serve(0);
    for (auto& t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace meshimport
