// The first failure of the output side, which ends the run: kept once, later ones add nothing.
#pragma once

#include <string>

namespace vxhls_segment {

class OutputFailure {
public:
    void fail(const std::string& what) {
        if (text_.empty()) text_ = what;
    }
    bool failed() const { return !text_.empty(); }
    // Empty while every byte went where it belongs.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace vxhls_segment
