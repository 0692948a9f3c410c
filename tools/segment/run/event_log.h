// --events FILE: one JSON object a line (JSON Lines, UTF-8) for each event of the run, appended
// to FILE (a run continued with --continue adds to it) or written to standard output ("-"), each
// line flushed as it is written. Every object has "version" (1), "event" and "time" (the wall
// clock in ISO 8601, UTC, milliseconds); the fields of each event are tabled in the README. A
// write that fails is warned about once and the run goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "segment/common/console.h"
#include "segment/common/hook_runner.h"
#include "segment/output/presentation_events.h"

namespace vxhls_segment {

// A listed segment as the events tell it.
struct SegmentFacts {
    const SegmentListing& listing;
    uint64_t bytes;
    const std::string& path;
};

// What the run did, for its "ended" event.
struct RunTotals {
    int exit_code;
    const std::string& reason;
    int segments;
    double media_seconds;
    uint64_t bytes;
    uint64_t reconnects;
    double away_seconds;
    const HookCounts* hooks;  // with --on-segment; else null
};

class EventLog {
public:
    // `target`: a file's path, "-" for standard output, "" for none.
    EventLog(std::string target, Console& console);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Opens the file for appending. False with the reason when it cannot be.
    bool open(std::string* error);
    bool enabled() const { return file_ != nullptr; }
    // Whether the events go to standard output.
    bool on_standard_output() const { return target_ == "-"; }

    void segment(const SegmentFacts& segment);
    // Before `segment`, an #EXT-X-DISCONTINUITY for the cause it gives; `detail` says more ("":
    // nothing more).
    void discontinuity(const SegmentListing& segment, const std::string& detail);
    void removed(const std::string& name, const std::string& path);
    void playlist(const PlaylistListing& playlist, const std::string& path);
    // The source was lost (`reason`), and came back after `away_seconds` without it (from the
    // last packet written to its reopening).
    void source_lost(const std::string& reason);
    void source_back(double away_seconds, uint64_t reconnects);
    void run_ended(const RunTotals& totals);

private:
    void write(const std::string& line);

    std::string target_;
    Console& console_;
    FILE* file_ = nullptr;
    bool failing_ = false;  // warned once
};

}  // namespace vxhls_segment
