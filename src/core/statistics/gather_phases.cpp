#include "core/statistics/gather_phases.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "core/parallel/parallel.hpp"

namespace quorvane {

std::size_t exact_part_count(std::size_t rows, std::size_t walks) noexcept {
    const std::size_t threads = part_count(rows);
    if (threads > walks + 1) return threads - walks;
    // The walks hold (nearly) every thread: parts small enough that each thread a walk leaves free
    // takes its share of them, and the last to finish waits for little.
    return threads == 1 ? 1 : 2 * threads;
}

void run_gather_phases(std::size_t rows, std::span<const GatherPhase> phases,
                       const std::function<void(std::size_t, std::size_t)>& walk,
                       const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& part,
                       const std::function<void(std::size_t)>& after_parts) {
    // The tasks in order, a phase's walks first; the first task of each phase.
    std::vector<std::size_t> first_task(phases.size() + 1, 0);
    for (std::size_t p = 0; p < phases.size(); ++p) first_task[p + 1] = first_task[p] + phases[p].walks + phases[p].parts;
    const std::size_t tasks = first_task.back();
    // Per phase: its parts finished, and whether the phase after it may start.
    const auto finished = std::make_unique<std::atomic<std::size_t>[]>(phases.size());
    const auto ready = std::make_unique<std::atomic<bool>[]>(phases.size());
    std::vector<std::exception_ptr> failures(phases.size());  // of after_parts
    std::atomic<std::size_t> next{0};
    // A task is taken only after every task before it, and none waits on a later one: the threads
    // cannot all wait. On one thread the tasks run in order, each phase's parts before the next phase.
    for_each_part(rows, [&](std::size_t, std::size_t, std::size_t) {
        for (std::size_t task = next.fetch_add(1); task < tasks; task = next.fetch_add(1)) {
            std::size_t phase = 0;
            while (task >= first_task[phase + 1]) ++phase;
            if (phase > 0) ready[phase - 1].wait(false);
            const std::size_t within = task - first_task[phase];
            if (within < phases[phase].walks) {
                walk(phase, within);
                continue;
            }
            const std::size_t index = within - phases[phase].walks;
            const std::size_t parts = phases[phase].parts;
            // Counted finished even when it throws, so that no later task waits for ever (the
            // failure is rethrown, and the gather's statistics are dropped).
            struct Finish {
                std::atomic<std::size_t>& finished;
                std::atomic<bool>& ready;
                std::size_t parts;
                std::size_t phase;
                const std::function<void(std::size_t)>& after_parts;
                std::exception_ptr& failure;
                ~Finish() {
                    if (finished.fetch_add(1) + 1 != parts) return;
                    try {
                        after_parts(phase);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    ready.store(true);
                    ready.notify_all();
                }
            } finish{finished[phase], ready[phase], parts, phase, after_parts, failures[phase]};
            part(phase, index, rows * index / parts, rows * (index + 1) / parts);
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace quorvane
