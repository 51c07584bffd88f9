// for_each_task: every task runs once, on a worker within the count asked for, whatever the number
// of tasks beside the workers; the failure of the lowest failing task is the one rethrown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/parallel/parallel.hpp"

namespace quorvane {
namespace {

class ForEachTask : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ForEachTask, RunsEveryTaskOnceOnAWorkerAskedFor) {
    const auto [tasks, workers] = GetParam();
    std::vector<std::atomic<int>> runs(tasks);
    std::atomic<bool> worker_beyond{false};
    for_each_task(tasks, workers, [&](std::size_t worker, std::size_t index) {
        if (worker >= std::max<std::size_t>(workers, 1)) worker_beyond = true;
        ++runs[index];
    });
    for (std::size_t index = 0; index < tasks; ++index) EXPECT_EQ(runs[index].load(), 1) << index;
    EXPECT_FALSE(worker_beyond);
}

INSTANTIATE_TEST_SUITE_P(TasksAndWorkers, ForEachTask,
                         ::testing::Values(std::tuple{0, 4}, std::tuple{1, 4}, std::tuple{3, 8}, std::tuple{1000, 4},
                                           std::tuple{1000, 1}, std::tuple{5, 0}));

// Tasks are handed out in order, so a failing task below one that ran always runs: its failure is
// rethrown, not that of a later task, however the threads are timed.
TEST(ForEachTaskFailure, RethrowsTheLowestFailingTask) {
    for (const std::size_t workers : {1, 4}) {
        try {
            for_each_task(200, workers, [](std::size_t, std::size_t index) {
                if (index == 37 || index == 38 || index == 150) throw std::runtime_error(std::to_string(index));
            });
            ADD_FAILURE() << "no failure rethrown";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "37");
        }
    }
}

}  // namespace
}  // namespace quorvane
