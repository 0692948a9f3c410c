/*
 * Merges the command line with the file given by --config into one argument vector, so that an
 * option parser can read both as if they had been typed. ConfigArguments::read() first takes
 * --config out of argv and sets the other arguments aside, then read_file() appends the file's
 * options, and the set-aside arguments follow. The file's input and output are kept out of that
 * vector and offered separately. The char pointers behind argv() are built last, because they
 * point into strings that must no longer move. Every failure prints its message here and comes
 * back as the usage exit code.
 */
#include "segment/common/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "segment/common/exit_code.h"

namespace vxhls_segment {
namespace {

// takes_value decides both how a line is checked and whether it becomes "--name=value" or a bare
// "--name".
struct ConfigName {
    const char* name;
    bool takes_value;
};
// The long options a config file may set: all but --help, --version and --config itself.
const ConfigName kConfigNames[] = {
    {"video-stream", true},
    {"no-audio", false},
    {"require-audio", false},
    {"realtime", false},
    {"stall-timeout", true},
    {"input-format", true},
    {"input-option", true},
    {"list-size", true},
    {"delete-segments", false},
    {"continue", false},
    {"reconnect", false},
    {"reconnect-for", true},
    {"metrics-file", true},
    {"metrics-listen", true},
    {"camera", true},
    {"program-date-time", false},
    {"verbose", false},
    {"quiet", false},
    {"events", true},
    {"on-segment", true},
    {"on-segment-timeout", true},
    {"on-segment-queue", true},
    {"encrypt", true},
    {"encrypt-rotate", true},
    {"encrypt-key-uri", true},
    {"http-header-file", true},
    {"ca-file", true},
    {"spool", true},
    {"spool-size", true},
    {"upload-drain", true},
    {"s3-endpoint", true},
    {"s3-region", true},
    {"keep-for", true},
    {"keep-size", true},
    {"archive-playlist", true},
};

// The carriage return is here because getline strips only the newline: lines ending in CRLF then
// parse like plain ones.
const char kBlanks[] = " \t\r";

// Matches the whole name without dashes, so "--quiet" in a file is unknown. The pointer given
// leads into the static table and stays valid.
const ConfigName* find_name(const std::string& name) {
    for (const auto& known : kConfigNames) {
        if (name == known.name) return &known;
    }
    return nullptr;
}

}  // namespace

std::optional<int> ConfigArguments::read(int argc, char** argv) {
    arguments_.assign(argv, argv + argc);
    // --config FILE or --config=FILE, before a "--" that ends the options.
    std::string path;
    // The program name goes first, so argc must be at least 1.
    std::vector<std::string> rest{arguments_.front()};
    bool options_ended = false;
    for (size_t at = 1; at < arguments_.size(); ++at) {
        const std::string& argument = arguments_[at];
        // The "--" and all that follows it go to `rest`, where a later "--config" is an ordinary
        // argument.
        if (argument == "--") options_ended = true;
        std::string given;
        if (!options_ended && argument == "--config") {
            if (at + 1 == arguments_.size()) {
                std::fprintf(stderr, "vxhls-segment: --config takes a file\n");
                return kExitUsage;
            }
            given = arguments_[++at];
        } else if (!options_ended && argument.rfind("--config=", 0) == 0) {
            given = argument.substr(std::strlen("--config="));
        } else {
            rest.push_back(argument);
            continue;
        }
        // Catches both "--config=" and an empty next argument. An empty path has to be refused
        // here, as the check below takes a non-empty `path` to mean that one was given before.
        if (given.empty()) {
            std::fprintf(stderr, "vxhls-segment: --config takes a file\n");
            return kExitUsage;
        }
        if (!path.empty()) {
            std::fprintf(stderr, "vxhls-segment: --config is given more than once\n");
            return kExitUsage;
        }
        path = given;
    }
    // Only the program name stays while read_file() appends. With "list-size 5" in the file and
    // --list-size=8 typed, the result is the program name, --list-size=5, --list-size=8.
    arguments_.assign(1, rest.front());
    if (!path.empty()) {
        path_ = path;
        if (const std::optional<int> code = read_file(path)) return code;
    }
    arguments_.insert(arguments_.end(), rest.begin() + 1, rest.end());
    // Taken only when arguments_ has stopped growing: a reallocation would move the strings and
    // leave the pointers dangling.
    pointers_.clear();
    for (auto& argument : arguments_) pointers_.push_back(&argument[0]);
    pointers_.push_back(nullptr);
    return std::nullopt;
}

std::optional<int> ConfigArguments::read_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "vxhls-segment: cannot read the config file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // For "  list-size  5 " the name spans 2 to 10, name_end is 11, and value_start and
        // value_end are both 13, which gives the value "5".
        const size_t start = line.find_first_not_of(kBlanks);
        if (start == std::string::npos || line[start] == '#') continue;
        const size_t name_end = line.find_first_of(kBlanks, start);
        const std::string name = line.substr(start, name_end - start);
        std::string value;
        if (name_end != std::string::npos) {
            const size_t value_start = line.find_first_not_of(kBlanks, name_end);
            if (value_start != std::string::npos) {
                // Only the ends are trimmed: blanks, quotes and '#' inside a value stay part of
                // it.
                const size_t value_end = line.find_last_not_of(kBlanks);
                value = line.substr(value_start, value_end + 1 - value_start);
            }
        }
        const ConfigName* known = find_name(name);
        const bool positional = name == "input" || name == "output";
        const auto refuse = [&](const char* why) {
            std::fprintf(stderr, "vxhls-segment: %s:%d: %s '%s'\n", path.c_str(), number, why,
                         name.c_str());
            return kExitUsage;
        };
        if (known == nullptr && !positional) return refuse("unknown name");
        // `known` may be null only for input and output, which the first operand settles before it
        // is dereferenced.
        const bool takes_value = positional || known->takes_value;
        if (takes_value && value.empty()) return refuse("no value for");
        if (!takes_value && !value.empty()) return refuse("a value for the switch");
        if (name == "input") {
            input_ = value;
        } else if (name == "output") {
            output_ = value;
        } else if (takes_value) {
            // Joined with '=' into a single argument, so a value that has blanks or starts with a
            // dash cannot be taken for another option.
            arguments_.push_back("--" + name + "=" + value);
        } else {
            arguments_.push_back("--" + name);
        }
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells the
    // error apart.
    if (file.bad()) {
        std::fprintf(stderr, "vxhls-segment: cannot read the config file %s\n", path.c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace vxhls_segment
