// The bench's one table of figures: kept by name, in order. The printed report reads its figures
// from here, and the JSON is this table as one flat object.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vxhls_bench {

class Figures {
public:
    void set(const std::string& key, double value);
    double get(const std::string& key) const;  // NaN for a figure not set
    bool write_json(const std::string& path) const;

private:
    std::vector<std::pair<std::string, double>> values_;
};

// Median, min and max of a sample.
struct Spread {
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
};
Spread spread_of(std::vector<double> values);

}  // namespace vxhls_bench
