// vxhls-segment --config FILE: options one a line, INPUT and OUTPUT.m3u8 as `input` and `output`,
// the command line overriding the file, and every fault of a file refused in one line that names
// the file's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

// Three seconds at 25 frames a second with a key frame every 25 frames can be split each second
// into three segments, so windows of two and of one both leave some out. Both tests that segment
// media share this one cached clip.
std::string three_seconds() {
    return clip("config.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -c:v libx264 -g 25 -t 3");
}

// What a run with a config file writes, and where: the file's settings apply unless the command
// line says otherwise.
TEST(ToolConfig, FileSetsTheRunAndTheCommandLineOverrides) {
    SKIP_WITHOUT_TOOL();
    const std::string input = three_seconds();
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("Config");
    // Comments, blank and indented lines, blanks around the value.
    const std::string config = root + "/camera.conf";
    // The blanks after the input path and the tab before `output` have to be stripped: kept as
    // part of the value or the name, they would make the path or the setting a different one.
    write_file(config,
               "# the camera at the door\n"
               "\n"
               "input " +
                   input +
                   "  \n"
                   "\toutput   " +
                   root +
                   "/file/live.m3u8\n"
                   "  # a live window\n"
                   "list-size 2\n"
                   "no-audio\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* folder;  // where the presentation goes
        size_t listed;       // segments in its playlist
    };
    // The file's `list-size 2` gives two listed segments and the command line's 1 gives one. The
    // third and fourth cases differ only in the order of the options, so precedence must come from
    // where a setting is given, not from which is read last.
    const std::vector<Case> cases = {
        {"the file alone", {"--config", config}, "file", 2},
        {"--config=FILE", {"--config=" + config}, "file", 2},
        {"an option overriding the file's", {"--config", config, "--list-size", "1"}, "file", 1},
        {"an option before --config still overrides",
         {"--list-size", "1", "--config", config},
         "file",
         1},
        {"INPUT OUTPUT replacing the file's",
         {"--config", config, input, root + "/line/live.m3u8"},
         "line",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/" + c.folder;
        // Both folders are emptied before each case. Files left by the case before would fail the
        // check that the other folder is empty, and an old playlist would bring the overwrite
        // warning on standard error, which must stay empty here.
        for (const char* where : {"/file", "/line"}) {
            for (const std::string& entry : folder_entries(root + where)) {
                std::remove((root + where + "/" + entry).c_str());
            }
        }
        const ToolRun run = run_tool(c.args, root + "/run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const PlaylistCheck playlist = check_playlist(read_file(folder + "/live.m3u8"));
        EXPECT_EQ(playlist.error, "");
        EXPECT_EQ(playlist.segments.size(), c.listed);
        const char* other = std::string(c.folder) == "file" ? "/line" : "/file";
        EXPECT_TRUE(folder_entries(root + other).empty()) << "nothing written at " << other;
        const Reading reading = read_media(folder + "/live.m3u8");
        EXPECT_EQ(reading.error, "");
        EXPECT_FALSE(reading.audio.present);
    }
}

TEST(ToolConfig, FaultsAreRefusedInOneLine) {
    SKIP_WITHOUT_TOOL();
    const std::string input = three_seconds();
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("ConfigFaults");
    const std::string out = root + "/out/live.m3u8";
    const std::string head = "# camera\ninput " + input + "\noutput " + out + "\n";
    struct Case {
        const char* name;
        std::string text;  // the config file's; "" leaves the file out
        std::vector<std::string> args;
        std::string message;
    };
    const std::string file = root + "/camera.conf";
    // A single path on the command line is refused even though `head` names both input and output:
    // the file does not fill in the missing half of the pair. A bad value is reported under the
    // option's command-line spelling.
    const std::vector<Case> cases = {
        {"unknown name",
         head + "list-size 3\nlist-sise 4\n",
         {},
         file + ":5: unknown name 'list-sise'"},
        {"command-line spelling",
         head + "--list-size 3\n",
         {},
         file + ":4: unknown name '--list-size'"},
        {"an option only the command line has", "help\n", {}, file + ":1: unknown name 'help'"},
        {"no value", head + "list-size\n", {}, file + ":4: no value for 'list-size'"},
        {"no input", "input\n", {}, file + ":1: no value for 'input'"},
        {"a value for a switch",
         head + "reconnect yes\n",
         {},
         file + ":4: a value for the switch 'reconnect'"},
        {"a bad value", head + "list-size five\n", {}, "--list-size takes a number"},
        {"no output", "input " + input + "\n", {}, "INPUT and OUTPUT.m3u8 are needed"},
        {"only OUTPUT on the command line", head, {out}, "INPUT and OUTPUT.m3u8 are needed"},
        {"no file", "", {}, "cannot read the config file " + file},
        {"given twice", head, {"--config", file}, "--config is given more than once"},
        {"the file not named", head, {"--config="}, "--config takes a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the case that leaves the file out would find the one written by the case
        // before it.
        std::remove(file.c_str());
        if (!c.text.empty()) write_file(file, c.text);
        std::vector<std::string> args{"--config", file};
        // The case's arguments follow a complete `--config FILE`, so both cases that name --config
        // again are repeats. The one with an empty value must still be told that a file is needed,
        // not that the option was repeated.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args, root + "/run");
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_EQ(run.out, "");
        // The folder is named only in the output path, so its absence shows that the tool refused
        // before preparing any output.
        EXPECT_FALSE(exists(root + "/out")) << "a refused config writes nothing";
    }
    // --config as the last argument, with no file after it.
    const ToolRun bare = run_tool({"--config"}, root + "/run");
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_NE(bare.err.find("--config takes a file"), std::string::npos) << bare.err;
}

// Every long option of --help but --help, --version and --config itself is a name a config file
// may use: the file's names and the command line's do not drift apart.
TEST(ToolConfig, KnowsEveryOptionOfTheHelp) {
    SKIP_WITHOUT_TOOL();
    const std::string root = fresh_folder("ConfigNames");
    const ToolRun help = run_tool({"--help"}, root + "/run");
    ASSERT_EQ(help.exit_code, 0);
    std::set<std::string> names;
    size_t at = 0;
    // Each pass takes one indented line of the help. Setting `at` to that line's end leaves its
    // newline to start the next match; when the last line has no newline, `at` becomes npos and
    // the search ends.
    while ((at = help.out.find("\n  ", at)) != std::string::npos) {
        const size_t dashes = help.out.find("--", at);
        const size_t line_end = help.out.find('\n', at + 1);
        at = line_end;
        // The search for dashes runs past the line, so a hit beyond its end belongs to a later
        // line and is left for that line's own pass.
        if (dashes == std::string::npos || dashes > line_end) continue;
        const size_t end = help.out.find_first_of(" \n", dashes);
        // Cuts the name out between the dashes and the next blank or line end: "--list-size N"
        // gives "list-size".
        names.insert(help.out.substr(dashes + 2, end - dashes - 2));
    }
    // If the help's layout changed and the parsing found nothing, the loop below would pass
    // without testing a name; this makes that a failure.
    ASSERT_GE(names.size(), 10u) << help.out;
    const std::string file = root + "/names.conf";
    for (const std::string& name : names) {
        if (name == "help" || name == "version" || name == "config") continue;
        SCOPED_TRACE(name);
        // The name stands alone, which is complete for a switch but lacks a value for other
        // options. Only the unknown-name message is therefore judged, not the exit code.
        write_file(file, name + "\n");
        const ToolRun run = run_tool({"--config", file, "--help"}, root + "/run");
        EXPECT_EQ(run.err.find("unknown name"), std::string::npos) << run.err;
    }
}

}  // namespace
