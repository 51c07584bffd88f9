// Splitting row ranges across the machine's cores for the kernels whose results do not depend on
// the split (counts, labels, per-row terms). Sums in row order never go through here.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvane {

// Below this many rows a kernel runs on the caller's thread alone: starting threads costs more.
inline constexpr std::size_t kParallelRows = std::size_t{1} << 18;

// The threads a large kernel uses: the cores this process may run on (its CPU affinity, as taskset
// or a container sets it), at most 16, at least 1.
std::size_t thread_count() noexcept;

// Runs part(index, begin, end) for the parts of [0, rows) (one part per thread, in order of
// begin), on the caller's thread and thread_count() - 1 others, and returns when all are done. An
// exception thrown by a part is rethrown here, the first by part order. Fewer than kParallelRows
// rows make one part, run on the caller's thread.
void for_each_part(std::size_t rows, const std::function<void(std::size_t, std::size_t, std::size_t)>& part);

// Runs first() and second(), which must not touch the same data, on two threads when `rows` is at
// least kParallelRows and the machine has two, else one after the other on the caller's thread.
// An exception from either is rethrown here (first()'s when both throw).
void run_both(std::size_t rows, const std::function<void()>& first, const std::function<void()>& second);

// The number of parts for_each_part makes for `rows` rows.
std::size_t part_count(std::size_t rows) noexcept;

// Runs task(worker, index) for every index in [0, tasks) on the caller's thread (worker 0) and up
// to workers - 1 others, each taking the next index as it finishes its last: a thread slowed by
// other work on its core takes fewer tasks and the others finish its share. For kernels whose
// result does not depend on which worker ran which task. Returns when all are done; an exception
// stops the handing out, and the one from the lowest index is rethrown here. One worker, or one
// task, runs every task in order on the caller's thread.
void for_each_task(std::size_t tasks, std::size_t workers, const std::function<void(std::size_t, std::size_t)>& task);

}  // namespace quorvane
