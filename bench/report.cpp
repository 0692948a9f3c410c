/*
 * Stores figures as name and value pairs searched from the front, and reduces samples to a median
 * and range, with NaN for whatever is missing until the JSON writes it as null.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vxhls_bench {

// Setting a name again overwrites its value in place, so names stay unique and keep their first
// position.
void Figures::set(const std::string& key, double value) {
    for (auto& entry : values_) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    values_.emplace_back(key, value);
}

double Figures::get(const std::string& key) const {
    for (const auto& entry : values_) {
        if (entry.first == key) return entry.second;
    }
    return NAN;
}

bool Figures::write_json(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "{\n");
    for (size_t i = 0; i < values_.size(); ++i) {
        const double value = values_[i].second;
        // JSON has no NaN or infinity: a figure that could not be measured is null.
        if (std::isfinite(value)) {
            std::fprintf(file, "  \"%s\": %.6g%s\n", values_[i].first.c_str(), value,
                         i + 1 < values_.size() ? "," : "");
        } else {
            std::fprintf(file, "  \"%s\": null%s\n", values_[i].first.c_str(),
                         i + 1 < values_.size() ? "," : "");
        }
    }
    std::fprintf(file, "}\n");
    // Closing flushes the buffer, so a write that fails only then also gives false.
    return std::fclose(file) == 0;
}

Spread spread_of(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        spread.median = spread.min = spread.max = NAN;
        return spread;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

}  // namespace vxhls_bench
