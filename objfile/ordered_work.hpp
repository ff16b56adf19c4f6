// Jobs done by a few worker threads side by side, whose results are taken
// in the order the jobs were given. Each thread keeps a worker of its own
// (a `Worker` with `Result run(Job&)`), so that what a worker builds up,
// such as a table of texts, serves all the jobs it does. The caller bounds
// the memory: it gives a new job only after taking the result of an old
// one once `pending()` reaches its limit.
//
// An exception that leaves `run` is taken with the result and raised again
// by `next`. When the work ends early, jobs not begun are dropped and the
// threads end after the job they are doing. Where the system gives fewer
// threads than asked for, fewer do the jobs; where it gives none, `next`
// does each job on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace objfile {

template <class Worker, class Job, class Result>
class OrderedWork {
public:
    // `threads` threads (at least 1), each with the worker `make_worker()` gives.
    OrderedWork(unsigned threads, const std::function<std::unique_ptr<Worker>()>& make_worker) {
        for (unsigned i = 0; i < threads; ++i) workers_.push_back(make_worker());
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { serve(*workers_[i]); });
        } catch (const std::system_error&) {
        }
    }
    ~OrderedWork() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        job_ready_.notify_all();
        for (auto& t : threads_) t.join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    void submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back();
            queue_.back().job = std::move(job);
        }
        job_ready_.notify_one();
    }

    // Jobs given whose results were not taken yet.
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    // Waits for the result of the oldest job whose result was not taken
    // (there must be one) and takes it.
    Result next() {
        if (threads_.empty()) return run_here();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return queue_.front().result || queue_.front().failure; });
        Entry oldest = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (oldest.failure) std::rethrow_exception(oldest.failure);
        return std::move(*oldest.result);
    }

private:
    struct Entry {
        Job job;
        bool taken = false;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    // The oldest job, done on the caller's thread.
    Result run_here() {
        Job job = std::move(queue_.front().job);
        queue_.pop_front();
        return workers_.front()->run(job);
    }

    void serve(Worker& worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            Entry* entry = nullptr;
            job_ready_.wait(lock, [&] {
                if (stopping_) return true;
                for (Entry& e : queue_)
                    if (!e.taken) {
                        entry = &e;
                        return true;
                    }
                return false;
            });
            if (stopping_) return;
            entry->taken = true;
            Job job = std::move(entry->job);
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(worker.run(job));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // A deque keeps its elements in place while others are added
            // at its end, and none is taken before its result is there.
            entry->result = std::move(result);
            entry->failure = failure;
            done_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable job_ready_, done_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace objfile
