// --config FILE: the tool's options read from a file, one a line, as `name value` (`name` alone
// for a switch), with `#` starting a comment line. The names are the long options without their
// dashes, plus `input` and `output` for INPUT and OUTPUT.m3u8. The file's options go before the
// command line's, so that the command line overrides them; INPUT and OUTPUT.m3u8 given on the
// command line replace the file's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vxhls_segment {

// The command line with a --config file's options put in front of its own.
class ConfigArguments {
public:
    // Gives the exit code when the run ends here (an unreadable file, an unknown name, a missing
    // or unwanted value: the message, with the file's line number, already on standard error).
    std::optional<int> read(int argc, char** argv);

    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }
    // The file's `input` and `output` (empty when it names none).
    const std::string& input() const { return input_; }
    const std::string& output() const { return output_; }
    // The --config file's path (empty without one).
    const std::string& path() const { return path_; }

private:
    std::optional<int> read_file(const std::string& path);

    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;  // into arguments_, ending in a null pointer as argv does
    std::string input_;
    std::string output_;
    std::string path_;
};

}  // namespace vxhls_segment
