// MetricMap: metric name (UTF-8) to 32-bit value. The analyses build one, the drift checks read two.
// Entries keep insertion order so returned dicts list metrics in their table order; a hash index
// keeps lookups and replacing inserts constant-time for large caller dicts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

class MetricMap {
public:
    using Entry = std::pair<std::string, float>;

    void reserve(std::size_t count) {
        entries_.reserve(count);
        index_.reserve(count);
    }

    // A later value for an existing key replaces the earlier one in place.
    void insert_or_assign(std::string key, float value) {
        auto [slot, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) {
            entries_.emplace_back(std::move(key), value);
        } else {
            entries_[slot->second].second = value;
        }
    }

    std::optional<float> find(const std::string& key) const {
        auto slot = index_.find(key);
        if (slot == index_.end()) return std::nullopt;
        return entries_[slot->second].second;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quorvane
