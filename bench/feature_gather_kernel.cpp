// The number gather's kernel alone, without the interpreter: ROWS x COLUMNS normal float64 values
// (column i with mean i and deviation 1 + i, as bench/feature_gather.py makes them) gathered by
// gather_numbers, beside one read of the same columns on the gather's threads (a loop that only
// adds each column's bits). Prints the best of REPETITIONS of each; for profiling (perf record)
// and for comparing kernels, not a check of results.
//
// Usage: quorvane_feature_gather_kernel [ROWS] [COLUMNS] [REPETITIONS]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/features/number_statistics.hpp"
#include "core/parallel/parallel.hpp"

namespace {

template <class Run>
double best_of(int repetitions, Run run) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto started = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::size_t column_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 10;
    std::vector<std::vector<double>> columns(column_count, std::vector<double>(rows));
    quorvane::for_each_part(rows * column_count, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::mt19937_64 random(part + 1);
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t column = i / rows;
            std::normal_distribution<double> normal(static_cast<double>(column), 1.0 + static_cast<double>(column));
            columns[column][i % rows] = normal(random);
        }
    });
    std::vector<quorvane::DirectArray> arrays;
    for (const std::vector<double>& column : columns) {
        arrays.push_back({reinterpret_cast<const char*>(column.data()), rows, sizeof(double), quorvane::DirectType::float64});
    }
    std::uint64_t sink = 0;
    const double gather = best_of(repetitions, [&] {
        const auto statistics = quorvane::features::gather_numbers(arrays);
        sink += statistics.front().buckets.size();
    });
    std::vector<std::uint64_t> totals(quorvane::thread_count());
    const double read = best_of(repetitions, [&] {
        quorvane::for_each_part(rows * column_count, [&](std::size_t part, std::size_t begin, std::size_t end) {
            std::uint64_t total = 0;
            for (std::size_t i = begin; i < end;) {
                const std::size_t column = i / rows;
                const std::size_t stop = std::min(end, (column + 1) * rows);
                const double* values = columns[column].data();
                for (std::size_t j = i % rows; j < stop - column * rows; ++j) {
                    std::uint64_t bits;
                    std::memcpy(&bits, values + j, sizeof bits);
                    total += bits;
                }
                i = stop;
            }
            totals[part] = total;
        });
        for (const std::uint64_t total : totals) sink += total;
    });
    std::printf("%zu columns x %zu rows, %zu threads: gather %.4f s, read %.4f s, ratio %.2f (%llu)\n", column_count, rows,
                quorvane::thread_count(), gather, read, gather / read, static_cast<unsigned long long>(sink & 1));
}
