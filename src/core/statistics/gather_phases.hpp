// How the performance families' gathers with sampling groups share the cores: each float walk
// (a total's float32 additions in row order) is one task on one thread, as in the one-call
// analysis, while the sampling groups' exact sums and counts run beside them split into parts of
// the rows, each part summing into sampling groups of its own. Exact sums and counts do not depend
// on the split, and the parts are merged in row order, so the result is the same for any number of
// parts or cores.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace quorvane {

// A phase of a gather: its walks, and its parts of the rows (at least one).
struct GatherPhase {
    std::size_t walks = 0;
    std::size_t parts = 1;
};

// The parts to split `rows` rows into beside `walks` walks: one per thread the walks leave free when
// they leave two or more, else two per thread (each thread takes parts once its walk is done).
std::size_t exact_part_count(std::size_t rows, std::size_t walks) noexcept;

// Runs walk(phase, w) for each walk and part(phase, index, begin, end) for each part [begin, end) of
// [0, rows) of every phase, on the threads for_each_part gives, taking the tasks in order: a phase's
// walks, then its parts. The tasks of a phase start once every part of the phase before has finished
// and after_parts(phase before) has run, on the thread that finished its last part; its walks may
// still run. Returns when every task is done; an exception from a task is rethrown here.
void run_gather_phases(std::size_t rows, std::span<const GatherPhase> phases,
                       const std::function<void(std::size_t, std::size_t)>& walk,
                       const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& part,
                       const std::function<void(std::size_t)>& after_parts);

}  // namespace quorvane
