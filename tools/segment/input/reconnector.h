// --reconnect: a live source that stalled or broke off is opened again at once, and then on the
// schedule of reconnect_schedule.h (one attempt a second for the first minute, at most every 5 s
// later on), until it opens, a stop signal comes, or --reconnect-for seconds have passed since it
// was lost. A source that cannot be reached at the start of a run is tried in the same way, the
// first attempt after it a second after the failed opening. A failed attempt is a warning line
// when it is the first of an outage, when it failed for another reason than the one told last,
// or when a minute has passed since the last such line (which then counts the attempts it did not
// tell); without --reconnect a source is opened once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "segment/common/console.h"
#include "segment/common/feed_counts.h"
#include "segment/common/options.h"
#include "segment/common/progress_line.h"
#include "segment/input/input_reader.h"

namespace vxhls_segment {

class Reconnector {
public:
    Reconnector(const ReconnectOptions& options, Console& console, ProgressLine& progress);

    // Opens the input at the start of the run: the reader with its description, or nullptr with
    // the reason and the failure's kind (the last attempt's). A live source that could not be
    // reached or read is tried again with --reconnect; one refused for what it holds is not.
    std::unique_ptr<InputReader> open(const InputOptions& input,
                                      std::optional<InputDescription>* description,
                                      std::string* error, OpenFailure* failure);

    // The source was lost (`why`, said in a warning): opens it again and counts the reconnect in
    // *counts. Nullptr when a stop signal came or it gave up (gave_up()).
    std::unique_ptr<InputReader> reopen(const InputOptions& input, const std::string& why,
                                        std::optional<InputDescription>* description,
                                        FeedCounts* counts);

    bool enabled() const { return options_.enabled; }
    bool gave_up() const { return gave_up_; }
    // How long it tried before giving up, in seconds.
    double tried_seconds() const { return tried_s_; }

private:
    std::unique_ptr<InputReader> try_open(const InputOptions& input,
                                          std::optional<InputDescription>* description,
                                          std::string* error, OpenFailure* failure);
    // Tries until the source opens, a stop signal or the deadline; the first attempt at once,
    // or on the schedule after one that started at `tried_at_us` (0: none).
    std::unique_ptr<InputReader> keep_trying(const InputOptions& input,
                                             std::optional<InputDescription>* description,
                                             const FeedCounts& counts, int64_t tried_at_us,
                                             std::string* error, OpenFailure* failure);

    ReconnectOptions options_;
    Console& console_;
    ProgressLine& progress_;
    bool gave_up_ = false;
    double tried_s_ = 0;
};

}  // namespace vxhls_segment
