// FailureReport: metric name to failure message, one entry per metric that failed a drift check.
// Written by the comparisons of runtime/ and model_perf/, rendered by process_failure_report.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// Entries stay in first-written order so documents are deterministic; a report holds at most
// one entry per metric of a table (twelve), so a linear search is the cheapest lookup.
class FailureReport {
public:
    using Entry = std::pair<std::string, std::string>;

    void reserve(std::size_t count) { entries_.reserve(count); }

    // Writing a key that is already present replaces its message.
    void set(std::string key, std::string message) {
        for (auto& entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(message);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(message));
    }

    const std::string* find(const std::string& key) const {
        for (const auto& entry : entries_) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace quorvane
