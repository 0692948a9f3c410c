// vxhls-segment --events and --on-segment: the events file read back with a JSON parser and
// checked against the playlist and the files (every listed segment with its name, sequence,
// duration, date-time and bytes; the files removed; the playlists; the run's end), to a file
// appended across a --continue join and to standard output; the sources lost and back across a
// reconnect; and the program run for each segment, one that works (its arguments and environment
// checked against the playlist), one that is slow (the output is the same, one run at a time, the
// queue's overflow counted), and ones that fail, are killed or hang (one warning line each, with
// the status and the end of their standard error; the hanging one stopped at its time limit).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tcp_test_source.h"
#include "tool_harness.h"

namespace {

using Json = nlohmann::json;

std::string clip_6s() {
    return clip("events_6s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -c:v libx264 -g 25 "
                "-c:a aac -t 6");
}

// Every line of `text` as a JSON object; a line that is not one fails the test.
std::vector<Json> parse_lines(const std::string& text) {
    std::vector<Json> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const Json object = Json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        if (!object.is_object()) continue;
        EXPECT_EQ(object.value("version", 0), 1) << line;
        // ISO 8601 in UTC with milliseconds.
        const std::string time = object.value("time", "");
        int y, mo, d, h, mi, s, ms;
        EXPECT_EQ(std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d+00:00", &y, &mo, &d, &h,
                              &mi, &s, &ms),
                  7)
            << line;
        EXPECT_EQ(time.size(), 29u) << line;
        events.push_back(object);
    }
    return events;
}

std::vector<Json> of_kind(const std::vector<Json>& events, const std::string& kind) {
    std::vector<Json> found;
    for (const Json& event : events) {
        if (event.value("event", "") == kind) found.push_back(event);
    }
    return found;
}

size_t file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// Every segment the final playlist lists has one "segment" event that says what the playlist
// and the file say; the last "playlist" event is the final playlist; every "removed" file is gone
// and was listed before; the run's "ended" adds up the segments and is the last event.
void check_against_playlist(const std::vector<Json>& events, const std::string& folder,
                            const std::string& playlist_text) {
    const PlaylistCheck playlist = check_playlist(playlist_text);
    EXPECT_EQ(playlist.error, "") << playlist_text;
    std::map<std::string, Json> segments;
    uint64_t bytes = 0;
    for (const Json& segment : of_kind(events, "segment")) {
        const std::string name = segment.value("name", "");
        EXPECT_EQ(segments.count(name), 0u) << name << " told twice";
        segments[name] = segment;
        bytes += segment.value("bytes", uint64_t{0});
    }
    for (size_t i = 0; i < playlist.segments.size(); ++i) {
        const std::string& name = playlist.segments[i];
        SCOPED_TRACE(name);
        ASSERT_EQ(segments.count(name), 1u);
        const Json& segment = segments[name];
        EXPECT_EQ(segment.value("sequence", int64_t{-1}),
                  playlist.media_sequence + static_cast<int64_t>(i));
        EXPECT_NEAR(segment.value("duration", 0.0), playlist.durations[i], 1e-6);
        EXPECT_EQ(segment.value("program_date_time", ""), playlist.date_times[i]);
        EXPECT_EQ(segment.value("path", ""), folder + "/" + name);
        EXPECT_EQ(segment.value("bytes", uint64_t{0}), file_size(folder + "/" + name));
        EXPECT_GT(segment.value("bytes", uint64_t{0}), 0u);
    }
    for (const Json& removed : of_kind(events, "removed")) {
        const std::string name = removed.value("name", "");
        EXPECT_EQ(segments.count(name), 1u) << name << " removed but never listed";
        EXPECT_EQ(removed.value("path", ""), folder + "/" + name);
        EXPECT_FALSE(exists(folder + "/" + name)) << name << " removed but still there";
    }
    const std::vector<Json> playlists = of_kind(events, "playlist");
    EXPECT_FALSE(playlists.empty());
    if (!playlists.empty()) {
        const Json& last = playlists.back();
        EXPECT_TRUE(last.value("final", false));
        EXPECT_EQ(last.value("name", ""), "live.m3u8");
        EXPECT_EQ(last.value("path", ""), folder + "/live.m3u8");
        EXPECT_EQ(last.value("media_sequence", int64_t{-1}), playlist.media_sequence);
        EXPECT_EQ(last.value("segments", size_t{0}), playlist.segments.size());
        for (size_t i = 0; i + 1 < playlists.size(); ++i) {
            EXPECT_FALSE(playlists[i].value("final", true));
        }
    }
    const std::vector<Json> ended = of_kind(events, "ended");
    EXPECT_EQ(ended.size(), 1u);
    if (!ended.empty()) {
        EXPECT_EQ(ended.back().value("segments", 0), static_cast<int>(segments.size()));
        EXPECT_EQ(ended.back().value("bytes", uint64_t{0}), bytes);
        EXPECT_EQ(events.back().value("event", ""), "ended") << "the last event";
    }
}

// A sliding window with deletion and date-times, to a file and to standard output: the events
// agree with the playlist and the folder, and each segment is told before the playlist that
// lists it. On standard output nothing else is written there: the summary goes to standard
// error.
TEST(ToolEvents, EventsAgreeWithThePlaylist) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    struct Case {
        const char* name;
        bool to_standard_output;
    };
    for (const Case& c : {Case{"EventsFile", false}, Case{"EventsStdout", true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = fresh_folder(c.name);
        const std::string events_path = folder + "-events.jsonl";
        std::remove(events_path.c_str());
        const ToolRun run =
            run_tool({"--events", c.to_standard_output ? "-" : events_path, "--list-size", "1",
                      "--delete-segments", "--program-date-time", input, folder + "/live.m3u8"},
                     folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string summary = c.to_standard_output ? run.err : run.out;
        EXPECT_NE(summary.find("6 segments"), std::string::npos) << summary;
        const std::vector<Json> events =
            parse_lines(c.to_standard_output ? run.out : read_file(events_path));
        check_against_playlist(events, folder, read_file(folder + "/live.m3u8"));
        EXPECT_EQ(of_kind(events, "segment").size(), 6u);
        // A window of one with deletion: live0 and live1 are out long enough to go.
        ASSERT_EQ(of_kind(events, "removed").size(), 2u);
        EXPECT_EQ(of_kind(events, "removed")[0].value("name", ""), "live0.ts");
        EXPECT_TRUE(of_kind(events, "discontinuity").empty());
        // Each playlist event follows the segment it lists first.
        int64_t last_sequence = -1;
        for (const Json& event : events) {
            if (event["event"] == "segment") last_sequence = event.value("sequence", int64_t{-1});
            if (event["event"] == "playlist") {
                EXPECT_EQ(event.value("media_sequence", int64_t{-2}), last_sequence);
                EXPECT_EQ(event.value("segments", 0), 1);
            }
        }
        const Json& ended = events.back();
        EXPECT_EQ(ended.value("exit_code", -1), 0);
        EXPECT_EQ(ended.value("reason", ""), "end of input");
        EXPECT_NEAR(ended.value("media_seconds", 0.0), 6.0, 0.05);
        EXPECT_FALSE(ended.contains("on_segment_runs"));
    }
}

// An events file that cannot be opened ends the run before anything is read or written.
TEST(ToolEvents, FileThatCannotBeOpenedEndsTheRun) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("EventsUnopened");
    const ToolRun run =
        run_tool({"--events", folder + "/missing/events.jsonl", input, folder + "/out/live.m3u8"},
                 folder + "-run");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot open the events file " + folder +
                           "/missing/events.jsonl: No such file or directory"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{}) << "nothing is left";
}

// A run continued with --continue appends to the same events file: the join is a
// "discontinuity" of reason "continue" before the second run's first segment, whose sequence
// goes on, and each run ends with its own "ended".
TEST(ToolEvents, AppendedAcrossAContinueJoin) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("EventsContinue");
    const std::string events_path = folder + "-events.jsonl";
    std::remove(events_path.c_str());
    const std::vector<std::string> args{"--events", events_path, input, folder + "/live.m3u8"};
    ASSERT_EQ(run_tool(args, folder + "-run").exit_code, 0);
    std::vector<std::string> continued{"--continue"};
    continued.insert(continued.end(), args.begin(), args.end());
    const ToolRun second = run_tool(continued, folder + "-run");
    ASSERT_EQ(second.exit_code, 0) << second.err;

    const std::vector<Json> events = parse_lines(read_file(events_path));
    ASSERT_EQ(of_kind(events, "ended").size(), 2u);
    const std::vector<Json> segments = of_kind(events, "segment");
    ASSERT_EQ(segments.size(), 12u);
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].value("sequence", int64_t{-1}), static_cast<int64_t>(i));
        EXPECT_EQ(segments[i].value("name", ""), "live" + std::to_string(i) + ".ts");
        EXPECT_EQ(segments[i].value("discontinuity", true), i == 6);
    }
    const std::vector<Json> joins = of_kind(events, "discontinuity");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].value("reason", ""), "continue");
    EXPECT_EQ(joins[0].value("before", ""), "live6.ts");
    EXPECT_EQ(joins[0].value("sequence", int64_t{-1}), 6);
    // The second run's events, from its first line on, agree with the playlist it leaves.
    size_t second_start = 0;
    while (events[second_start].value("event", "") != "ended") ++second_start;
    const std::vector<Json> second_run(events.begin() + static_cast<long>(second_start) + 1,
                                       events.end());
    EXPECT_EQ(second_run.front().value("event", ""), "discontinuity");
    const PlaylistCheck playlist = check_playlist(read_file(folder + "/live.m3u8"));
    ASSERT_EQ(playlist.segments.size(), 12u);
    EXPECT_EQ(playlist.discontinuities, std::vector<size_t>{6});
}

// A TCP source killed and served again with another size: "lost" with the reason, "back" with
// the time away, the new muxer's "discontinuity" with the change, and after the second source
// ends for good the last "lost" and an "ended" with exit code 3.
TEST(ToolEvents, SourceLostAndBackAcrossAReconnect) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("EventsReconnect");
    const std::string playlist = folder + "/live.m3u8";
    const std::string events_path = folder + "-events.jsonl";
    std::remove(events_path.c_str());
    const int port = free_port();
    Process first = serve_tcp_source(port, "320x240", 25, 60, folder + "-first");
    ASSERT_TRUE(wait_for_listener(port, 30));
    Process tool = start_tool({"--events", events_path, "--reconnect-for", "5", "--stall-timeout",
                               "3", "tcp://127.0.0.1:" + std::to_string(port), playlist},
                              folder + "-run");
    ASSERT_TRUE(wait_for_segments(playlist, 3, 60));
    signal_process(first, SIGKILL);
    (void)finish_process(first, 10);
    Process second = serve_tcp_source(port, "160x120", 25, 4, folder + "-second");
    EXPECT_EQ(finish_process(second, 60).exit_code, 0);
    const ToolRun run = finish_process(tool, 60);
    EXPECT_EQ(run.exit_code, 3) << run.err;

    const std::vector<Json> events = parse_lines(read_file(events_path));
    check_against_playlist(events, folder, read_file(playlist));
    std::vector<std::string> order;
    for (const Json& event : events) {
        const std::string kind = event.value("event", "");
        if (kind != "segment" && kind != "playlist") order.push_back(kind);
    }
    const std::vector<std::string> expected{"lost", "back", "discontinuity", "lost", "ended"};
    EXPECT_EQ(order, expected);
    const std::vector<Json> lost = of_kind(events, "lost");
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].value("reason", "").rfind("input ", 0), 0u) << lost[0];
    const Json back = of_kind(events, "back").at(0);
    EXPECT_GT(back.value("away_seconds", 0.0), 0.0);
    EXPECT_EQ(back.value("reconnects", 0), 1);
    const Json join = of_kind(events, "discontinuity").at(0);
    EXPECT_EQ(join.value("reason", ""), "new-muxer");
    EXPECT_NE(join.value("detail", "").find("160x120"), std::string::npos) << join;
    const PlaylistCheck listed = check_playlist(read_file(playlist));
    ASSERT_EQ(listed.discontinuities.size(), 1u);
    EXPECT_EQ(join.value("before", ""), listed.segments[listed.discontinuities[0]]);
    const Json ended = events.back();
    EXPECT_EQ(ended.value("exit_code", 0), 3);
    EXPECT_EQ(ended.value("reconnects", 0), 1);
}

// A script the test writes, run by the tool without a shell through its #! line.
std::string write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// The summary's "on-segment:" line.
struct HookSummary {
    bool found = false;
    unsigned runs = 0, failed = 0, skipped = 0, left_out = 0;
};
HookSummary hook_summary(const std::string& summary) {
    HookSummary counts;
    const size_t at = summary.find("  on-segment: ");
    if (at == std::string::npos) return counts;
    const std::string line = summary.substr(at, summary.find('\n', at) - at);
    counts.found = std::sscanf(line.c_str(), "  on-segment: %u run", &counts.runs) == 1;
    const auto number_before = [&line](const char* words, unsigned* out) {
        const size_t where = line.find(words);
        if (where == std::string::npos) return;
        const size_t start = line.rfind(", ", where);
        if (start != std::string::npos) std::sscanf(line.c_str() + start + 2, "%u", out);
    };
    number_before(" failed", &counts.failed);
    number_before(" skipped", &counts.skipped);
    number_before(" left out", &counts.left_out);
    return counts;
}

// A program that works: for each listed segment its arguments and its environment say what the
// playlist and the file say, in the playlist's order.
TEST(ToolOnSegment, ArgumentsAndEnvironmentMatchThePlaylist) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("OnSegmentWorks");
    const std::string log = folder + "-hook.log";
    std::remove(log.c_str());
    const std::string hook = write_script(
        folder + "-hook.sh", "printf 'args %s|%s|%s|%s|%s|%s|%s\\n' \"$#\" \"$@\" >> '" + log +
                                 "'\nprintf 'env %s|%s|%s|%s|%s|%s|%s\\n' \"$VXHLS_SEGMENT_PATH\" "
                                 "\"$VXHLS_SEGMENT_NAME\" \"$VXHLS_SEGMENT_SEQUENCE\" "
                                 "\"$VXHLS_SEGMENT_DURATION\" \"$VXHLS_SEGMENT_BYTES\" "
                                 "\"$VXHLS_PROGRAM_DATE_TIME\" \"$VXHLS_PLAYLIST\" >> '" +
                                 log + "'\n");
    const std::string playlist = folder + "/live.m3u8";
    const ToolRun run =
        run_tool({"--on-segment", hook, "--program-date-time", input, playlist}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  on-segment: 6 runs, 0 failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;

    const PlaylistCheck listed = check_playlist(read_file(playlist));
    ASSERT_EQ(listed.segments.size(), 6u);
    const std::string text = read_file(log);
    const std::vector<std::string> args = lines_after(text, "args ");
    const std::vector<std::string> env = lines_after(text, "env ");
    ASSERT_EQ(args.size(), 6u) << text;
    ASSERT_EQ(env.size(), 6u) << text;
    for (size_t i = 0; i < listed.segments.size(); ++i) {
        const std::string& name = listed.segments[i];
        const std::string path = folder + "/" + name;
        char duration[64];
        std::snprintf(duration, sizeof duration, "%f", listed.durations[i]);
        const std::string facts = path + "|" + name + "|" + std::to_string(i) + "|" + duration +
                                  "|" + std::to_string(file_size(path)) + "|" +
                                  listed.date_times[i];
        EXPECT_EQ(args[i], "6|" + facts);
        EXPECT_EQ(env[i], facts + "|" + playlist);
    }
}

// A slow program never holds up the muxer: the first run waits until the run has written its
// final playlist (so it cannot end before the muxer has finished), and the output is what a run
// without the program writes. The runs go one at a time, and with a queue of one, of the six
// segments one runs, one at most waits and the others find the queue full: skipped, counted,
// one warning.
TEST(ToolOnSegment, SlowProgramLeavesTheOutputAsItIs) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    const std::string plain = fresh_folder("OnSegmentPlain");
    ASSERT_EQ(
        run_tool({"--list-size", "10", input, plain + "/live.m3u8"}, plain + "-run").exit_code, 0);
    const std::string folder = fresh_folder("OnSegmentSlow");
    const std::string log = folder + "-hook.log";
    std::remove(log.c_str());
    const std::string hook =
        write_script(folder + "-hook.sh",
                     "echo \"start $2\" >> '" + log +
                         "'\nuntil grep -q EXT-X-ENDLIST \"$VXHLS_PLAYLIST\"; do sleep 0.05; "
                         "done\nsleep 1\necho \"end $2\" >> '" +
                         log + "'\n");
    const ToolRun run = run_tool({"--on-segment", hook, "--on-segment-queue", "1", "--list-size",
                                  "10", input, folder + "/live.m3u8"},
                                 folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(folder + "/live.m3u8"), read_file(plain + "/live.m3u8"));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "/live" + std::to_string(i) + ".ts";
        EXPECT_EQ(read_file(folder + name), read_file(plain + name)) << name;
    }
    EXPECT_NE(run.err.find("runs wait their turn already (--on-segment-queue)"), std::string::npos)
        << run.err;
    EXPECT_EQ(lines_after(run.err, "vxhls-segment: warning:").size(), 1u) << run.err;
    // live0's run holds until the end, and one more may wait meanwhile: which one depends on
    // when the runner's thread took live0 from the queue, the count of those skipped does not.
    const HookSummary counts = hook_summary(run.out);
    ASSERT_TRUE(counts.found) << run.out;
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_GE(counts.runs, 1u) << run.out;
    EXPECT_LE(counts.runs, 2u) << run.out;
    EXPECT_EQ(counts.runs + counts.skipped, 6u) << run.out;
    EXPECT_EQ(counts.left_out, 0u) << run.out;
    // One at a time: each start followed by its own end before the next start, live0 first.
    const std::vector<std::string> lines = lines_after(read_file(log), "");
    ASSERT_EQ(lines.size(), 2 * counts.runs) << read_file(log);
    EXPECT_EQ(lines[0], "start live0.ts");
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].substr(0, 6), "start ");
        EXPECT_EQ(lines[i + 1], "end " + lines[i].substr(6));
    }
}

bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    // A zombie that its new parent has not reaped yet has ended too.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Programs that fail, each run as a live source delivers the input: one warning line per failed
// run with how it ended and the end of its standard error, the output unchanged; a program that
// hangs is stopped at its time limit with its whole process group (with SIGKILL when it ignores
// SIGTERM), and the run ends promptly.
TEST(ToolOnSegment, FailingProgramsAreOneWarningEach) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_6s();
    ASSERT_NE(input, "");
    struct Case {
        const char* name;
        const char* body;  // of the script; empty: a program that does not exist
        const char* warning;
        const char* tail;  // of the warning line
    };
    const Case cases[] = {
        {"OnSegmentExits", "echo first >&2\necho 'second line' >&2\nexit 3\n",
         " exited with status 3", "; its standard error: first | second line"},
        {"OnSegmentKilled", "echo dying >&2\nkill -KILL $$\n", " was killed by signal 9 (Killed)",
         "; its standard error: dying"},
        {"OnSegmentMissing", "", " could not be started: No such file or directory", ""},
        {"OnSegmentHangs", "echo waiting >&2\nsleep 600 &\necho $! > \"$0.pid\"\nwait\n",
         " ran longer than 1 s: stopped with SIGTERM", "; its standard error: waiting"},
        {"OnSegmentIgnoresTerm", "trap '' TERM\nsleep 600 &\necho $! > \"$0.pid\"\nwait\n",
         " ran longer than 1 s: stopped with SIGTERM, then SIGKILL",
         "; nothing on its standard error"},
    };
    // All at once: each run lasts the clip's six seconds.
    std::vector<Process> tools;
    for (const Case& c : cases) {
        const std::string folder = fresh_folder(c.name);
        std::string hook = folder + "-hook.sh";
        std::remove((hook + ".pid").c_str());
        std::remove((folder + "-events.jsonl").c_str());
        if (*c.body != '\0') {
            write_script(hook, c.body);
        } else {
            hook = folder + "-not-there/hook";
        }
        tools.push_back(
            start_tool({"--realtime", "--on-segment", hook, "--on-segment-timeout", "1", "--events",
                        folder + "-events.jsonl", input, folder + "/live.m3u8"},
                       folder + "-run"));
    }
    for (size_t i = 0; i < tools.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = std::string(VXHLS_BINARY_DIR) + "/tool-test-out/" + c.name;
        // Six seconds of input, the last run's time limit and SIGKILL's grace, with room to spare.
        const ToolRun run = finish_process(tools[i], 40);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::string hook = folder + "-hook.sh";
        if (*c.body == '\0') hook = folder + "-not-there/hook";
        const std::string line =
            "vxhls-segment: warning: --on-segment live0.ts: " + hook + c.warning + c.tail + "\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        // Each run failed; a program that hangs has some left out at the end.
        const HookSummary counts = hook_summary(run.out);
        ASSERT_TRUE(counts.found) << run.out;
        EXPECT_EQ(counts.failed, counts.runs) << run.out;
        EXPECT_EQ(counts.runs + counts.skipped + counts.left_out, 6u) << run.out;
        EXPECT_EQ(counts.skipped, 0u) << run.out;
        const std::vector<Json> events = parse_lines(read_file(folder + "-events.jsonl"));
        check_against_playlist(events, folder, read_file(folder + "/live.m3u8"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("on_segment_failed", 0u), counts.failed);
        check_presentation(folder, true);
        // What a hanging program left in its group went with it.
        const std::string pid = read_file(hook + ".pid");
        if (!pid.empty()) {
            EXPECT_TRUE(process_gone(std::atoi(pid.c_str()))) << pid;
        }
    }
}

}  // namespace
