/*
 * Splits work between the caller's thread and helper threads that are started per call and joined
 * before it returns. A cached core count sets how many parts a large row range gets and whether
 * two callbacks may run side by side, while indexed tasks take their worker count from the caller.
 * Exceptions from threaded work are held and rethrown on the caller's thread after the joins,
 * because one escaping a std::thread would end the process.
 */
#include "core/parallel/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

// The cores this process may run on (taskset, a container's CPU set), else the machine's.
std::size_t usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    // This may return 0 when the count is unknown; the clamp in thread_count() lifts that to 1.
    return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t thread_count() noexcept {
    // Computed on the first call and then kept, so later affinity changes have no effect and
    // part_count() stays consistent between calls.
    static const std::size_t count = std::clamp<std::size_t>(usable_cores(), 1, 16);
    return count;
}

std::size_t part_count(std::size_t rows) noexcept { return rows < kParallelRows ? 1 : thread_count(); }

void for_each_part(std::size_t rows, const std::function<void(std::size_t, std::size_t, std::size_t)>& part) {
    const std::size_t parts = part_count(rows);
    if (parts == 1) {
        part(0, 0, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    // Each part writes only its own slot of failures, so no lock is needed. Neighbouring parts
    // share a bound: 262144 rows in 3 parts split at 87381 and 174762.
    const auto run = [&](std::size_t index) {
        try {
            part(index, rows * index / parts, rows * (index + 1) / parts);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    try {
        // If starting index 3 throws, threads holds 2 entries, so the handler resumes at index 3.
        for (std::size_t index = 1; index < parts; ++index) threads.emplace_back(run, index);
    } catch (...) {
        // No thread could be started: the remaining parts run here.
        for (std::size_t index = threads.size() + 1; index < parts; ++index) run(index);
    }
    run(0);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

void for_each_task(std::size_t tasks, std::size_t workers, const std::function<void(std::size_t, std::size_t)>& task) {
    workers = std::min(workers, tasks);
    if (workers <= 1) {
        for (std::size_t index = 0; index < tasks; ++index) task(0, index);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::size_t failed_index = tasks;
    std::exception_ptr failure;
    const auto work = [&](std::size_t worker) {
        for (std::size_t index = next.fetch_add(1); index < tasks; index = next.fetch_add(1)) {
            try {
                task(worker, index);
            } catch (...) {
                const std::lock_guard<std::mutex> held(failure_lock);
                if (index < failed_index) {
                    failed_index = index;
                    failure = std::current_exception();
                }
                // Later fetch_add calls return at least tasks, which ends each worker's loop.
                // Indices go out in ascending order, so any lower one is already taken and can
                // still replace the recorded failure.
                next.store(tasks);
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    try {
        for (std::size_t worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
    } catch (...) {
        // Not every thread could be started: those that were and this one take every task.
    }
    work(0);
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void run_both(std::size_t rows, const std::function<void()>& first, const std::function<void()>& second) {
    if (rows < kParallelRows || thread_count() < 2) {
        first();
        second();
        return;
    }
    std::exception_ptr second_failure;
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                second();
            } catch (...) {
                second_failure = std::current_exception();
            }
        });
    } catch (...) {
        // No thread could be started: both run here.
        first();
        second();
        return;
    }
    std::exception_ptr first_failure;
    try {
        first();
    } catch (...) {
        first_failure = std::current_exception();
    }
    // Join before rethrowing: destroying a joinable thread calls std::terminate, and
    // second_failure may be read only once the thread has ended.
    other.join();
    if (first_failure) std::rethrow_exception(first_failure);
    if (second_failure) std::rethrow_exception(second_failure);
}

}  // namespace quorvane
