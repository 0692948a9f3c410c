// vxhls-segment's command line: help names every option, and bad usage (unknown options, formats
// and input options, missing or excess arguments, bad values) exits with 2 and one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

// The help has to exit with 0 and go to standard output, since only that is searched here. The
// list is kept by hand, so an option added to the tool is checked once its name is added below.
TEST(ToolHelp, DocumentsEveryOption) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("Help");
    const ToolRun run = run_tool({"--help"}, folder + "/run");
    EXPECT_EQ(run.exit_code, 0);
    // Each entry is looked for as a plain substring, and the last four are not options: the two
    // URL forms an output can take, and phrases from the passages on the exit status and standard
    // input. A miss prints the entry, and the loop goes on to the rest.
    for (const char* option : {"--video-stream",
                               "--no-audio",
                               "--require-audio",
                               "--realtime",
                               "--stall-timeout",
                               "--input-format",
                               "--input-option",
                               "--list-size",
                               "--delete-segments",
                               "--continue",
                               "--reconnect",
                               "--reconnect-for",
                               "--metrics-file",
                               "--metrics-listen",
                               "--camera",
                               "--config",
                               "--verbose",
                               "--quiet",
                               "--help",
                               "--version",
                               "--events",
                               "--on-segment",
                               "--on-segment-timeout",
                               "--on-segment-queue",
                               "--encrypt",
                               "--encrypt-rotate",
                               "--encrypt-key-uri",
                               "--http-header-file",
                               "--ca-file",
                               "--spool",
                               "--spool-size",
                               "--upload-drain",
                               "--s3-endpoint",
                               "--s3-region",
                               "http://HOST/PATH/NAME.m3u8",
                               "s3://BUCKET/PREFIX/NAME.m3u8",
                               "exit status",
                               "standard input"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

// --help says when --reconnect tries again: at once, every second for the first minute, at most
// every 5 s later, the next attempt at once after one the source did not answer.
TEST(ToolHelp, SaysTheReconnectSchedule) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("HelpReconnect");
    const ToolRun run = run_tool({"--help"}, folder + "/run");
    EXPECT_EQ(run.exit_code, 0);
    // The help's lines joined, its indentation taken out.
    std::string text;
    // True while the previous character was a space or a newline, so a whole run of them adds one
    // space: "at once,", a line break, six spaces and "then" become "at once, then".
    bool space = false;
    for (const char c : run.out) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && !space) text += ' ';
        if (!blank) text += c;
        space = blank;
    }
    // These phrases are written with single spaces to match the joined text. Wrapping or indenting
    // the help differently leaves the test passing, while a change of wording has to be made here
    // too.
    for (const char* words :
         {"open it again: at once, then one attempt a second for the first minute",
          "one every 2 s in the second, 3 s in the third, 4 s in the fourth and every 5 s from "
          "then on",
          "an attempt the source does not answer ends after the stall timeout and the next "
          "follows at once"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << run.out;
    }
}

// Each case is one bad command line run against a real, readable clip, so that the input itself is
// not what the tool complains about. A clip that cannot be made ends the test before any case
// runs.
TEST(ToolUsage, BadUsageExitsWithTwo) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("usage.mp4",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-c:v libx264 -g 25 -t 1");
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("Usage");
    // The test never makes the out folder and starts from an empty root, so if the folder exists
    // after a run, the tool made it.
    const std::string out = root + "/out/live.m3u8";
    // The name labels a failure, args is the command line without the program, and message is a
    // piece of text that standard error must contain.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // Where the exact wording does not matter, the message is just the option's name. The later
    // archive cases pass --list-size 3 because without it the complaint would be about the missing
    // window, as in the first archive case, and not about the name or the combination being
    // tested.
    const std::vector<Case> cases = {
        {"no arguments", {}, "INPUT and OUTPUT.m3u8 are needed"},
        {"one argument", {input}, "INPUT and OUTPUT.m3u8 are needed"},
        {"three arguments", {input, out, out}, "too many arguments"},
        {"unknown option", {"--nosuch", input, out}, "--help"},
        {"unknown input format",
         {"--input-format", "nosuch", input, out},
         "unknown input format 'nosuch'"},
        {"unknown input option",
         {"--input-option", "nosuch=1", input, out},
         "input option 'nosuch' is not known to this input"},
        {"input option without a value", {"--input-option", "nosuch", input, out}, "KEY=VALUE"},
        {"stall timeout not a number", {"--stall-timeout", "soon", input, out}, "seconds"},
        {"list size zero", {"--list-size", "0", input, out}, "--list-size"},
        {"list size not a number", {"--list-size", "five", input, out}, "--list-size"},
        {"delete without a window", {"--delete-segments", input, out}, "--list-size"},
        {"audio both ways", {"--no-audio", "--require-audio", input, out}, "exclude each other"},
        {"reconnect for no time", {"--reconnect-for", "0", input, out}, "--reconnect-for"},
        {"reconnect for a while", {"--reconnect-for", "a while", input, out}, "--reconnect-for"},
        {"events without a file", {"--events", "", input, out}, "--events takes a value"},
        {"hook timeout zero", {"--on-segment-timeout", "0", input, out}, "--on-segment-timeout"},
        {"hook queue empty", {"--on-segment-queue", "0", input, out}, "--on-segment-queue"},
        {"a key every no segments", {"--encrypt-rotate", "0", input, out}, "--encrypt-rotate"},
        {"keys made for a URL",
         {"--encrypt-rotate", "2", input, "http://127.0.0.1:1/cam/live.m3u8"},
         "with a URL, --encrypt takes a key-info file"},
        {"spool size not a size", {"--spool-size", "10X", input, out}, "--spool-size"},
        {"upload drain not a number", {"--upload-drain", "soon", input, out}, "--upload-drain"},
        {"header file without a path", {"--http-header-file", "", input, out}, "takes a path"},
        {"s3 endpoint for a folder",
         {"--s3-endpoint", "http://127.0.0.1:9000", input, out},
         "need an s3:// OUTPUT"},
        {"s3 region for a folder",
         {"--s3-region", "eu-west-1", input, out},
         "need an s3:// OUTPUT"},
        {"s3 region empty", {"--s3-region", "", input, "s3://media/live.m3u8"}, "--s3-region"},
        {"keep for no time", {"--keep-for", "0s", input, out}, "--keep-for takes a duration"},
        {"keep for a unit not known", {"--keep-for", "3w", input, out}, "--keep-for"},
        {"keep a size not known", {"--keep-size", "5P", input, out}, "--keep-size takes a size"},
        {"keep a negative size", {"--keep-size", "-1G", input, out}, "--keep-size"},
        {"archive without a window",
         {"--archive-playlist", "all.m3u8", input, out},
         "--archive-playlist needs --list-size"},
        {"archive not beside the playlist",
         {"--list-size", "3", "--archive-playlist", "../all.m3u8", input, out},
         "beside the playlist"},
        {"archive as the playlist",
         {"--list-size", "3", "--archive-playlist", "live.m3u8", input, out},
         "a name of its own"},
        {"archive of what is deleted",
         {"--list-size", "3", "--delete-segments", "--archive-playlist", "all.m3u8", input, out},
         "exclude each other"},
        {"kept beyond the window, listed nowhere",
         {"--list-size", "3", "--keep-size", "1G", input, out},
         "need --archive-playlist"},
    };
    for (const auto& c : cases) {
        // The checks below do not stop the loop, so one run can report several failing cases; the
        // trace tells which case each failure belongs to.
        SCOPED_TRACE(c.name);
        const ToolRun run = run_tool(c.args, root + "/run");
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Counts newlines: one or two pass and three fail, which leaves room for one line after
        // the message but not for the whole help text.
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_EQ(run.out, "");
        // The folder is not cleared between cases, so once one case creates it, every later case
        // fails here as well; the first one reported is the culprit.
        EXPECT_FALSE(exists(root + "/out")) << "usage errors write nothing";
    }
}

// FFmpeg's own chatter while probing stays out of standard error unless -v asks for it.
TEST(ToolUsage, ProbeNoiseOnlyWithVerbose) {
    SKIP_WITHOUT_TOOL();
    // Joined mid-stream: the first packets refer to parameter sets not seen yet, which FFmpeg's
    // decoder reports at its error level while the input is probed.
    const std::string whole = clip("noisy_source.ts",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-c:v libx264 -g 50 -t 4");
    ASSERT_NE(whole, "");
    const std::string bytes = read_file(whole);
    // The cut copy lies beside the cached clip and is written anew on every run.
    const std::string noisy = whole + ".cut.ts";
    {
        // Rounds a third of the file down to whole 188-byte transport stream packets, so the copy
        // begins at a packet boundary: 100000 bytes give 33333, then 177 packets, then a cut at
        // 33276. With key frames up to 50 frames (2 s) apart in a 4 s clip, a third of the way in
        // falls roughly between two of them.
        const size_t cut = bytes.size() / 3 / 188 * 188;
        FILE* file = std::fopen(noisy.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data() + cut, 1, bytes.size() - cut, file);
        // Closing flushes what stdio still buffers, so the tool started below reads the complete
        // file.
        std::fclose(file);
    }
    const std::string root = fresh_folder("ProbeNoise");
    // Both runs read the same file and differ only in -v and in the output folder, so a difference
    // in standard error comes from the option.
    const ToolRun quiet = run_tool({noisy, root + "/a/live.m3u8"}, root + "/run");
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const ToolRun verbose = run_tool({"-v", noisy, root + "/b/live.m3u8"}, root + "/run");
    EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
    // Only the presence of output is checked, because the wording of the messages is FFmpeg's and
    // may change with its release.
    EXPECT_NE(verbose.err, "");
    // The quiet run must also have produced a sound presentation although its input starts
    // mid-stream. The clip is made from a video source alone, hence no audio is expected.
    check_presentation(root + "/a", false);
}

}  // namespace
