/*
 * Drives the programs under test and judges what they leave on disk. A run goes from
 * start_process, which forks a child writing to two scratch files, to finish_process, which waits
 * for it, reads both files back and deletes them; the pid in Process is the only state they share,
 * and -1 marks a process already reaped. Output is judged at two levels: check_playlist parses the
 * playlist text strictly, while read_media, check_segment and sound_spans read packets through
 * libavformat. check_presentation joins the two for a whole folder. The functions that run ffmpeg
 * or ffprobe reuse the same process calls, and failures are mostly recorded as gtest failures or
 * returned as values.
 */
#include "tool_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using vxhls_test::make_clip;

#ifdef VXHLS_SEGMENT_TOOL
// Path of the tool, fixed when the tests are built; start_tool puts it first in the argument list.
const char* const kTool = VXHLS_SEGMENT_TOOL;
#else
const char* const kTool = "";
#endif

// A file that cannot be opened gives an empty string, the same as an empty file. wait_for_segments
// relies on this while the playlist does not exist yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ASSERT returns from this function only, so a caller goes on after a failed open with the
// test already marked as failed.
void write_file(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Sorted because readdir gives entries in no set order, and check_presentation compares the result
// with a sorted list. A folder that cannot be opened gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes whatever an earlier run left under the same name, so two tests must not share a name.
// The name goes into a shell command in single quotes and must not contain one itself. On failure
// the path is still returned, with the test marked as failed.
std::string fresh_folder(const std::string& name) {
    const std::string folder = std::string(VXHLS_BINARY_DIR) + "/tool-test-out/" + name;
    const std::string command = "rm -rf '" + folder + "' && mkdir -p '" + folder + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << folder;
    return folder;
}

std::string clip(const std::string& name, const std::string& ffmpeg_args) {
    return make_clip(VXHLS_TEST_DATA_DIR, "tool-" + name, ffmpeg_args);
}

// Returns as soon as the child is forked, without waiting for the program to start; a program that
// cannot be run shows up later as exit code 127. Processes alive at the same time need different
// scratch names, since the names of their output files come from it. If fork fails, pid is -1,
// which the other functions take as no process.
Process start_process(const std::vector<std::string>& argv, const std::string& scratch,
                      const std::string& input) {
    Process process;
    process.scratch = scratch;
    const pid_t child = fork();
    if (child == 0) {
        // With no input given the child reads end of file at once instead of sharing the terminal
        // or pipe of the test run.
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = open((scratch + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((scratch + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        // The pointers lead into the strings of argv, which live until exec replaces the process
        // image; exec finds the end of the list by the null pointer added after them.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // A name without a slash, such as "ffmpeg", is looked up in PATH. The call returns only
        // when it fails.
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
        // would run and flush a second time. 127 is the code shells use for a command not found.
        _exit(127);
    }
    process.pid = child;
    return process;
}

Process start_tool(const std::vector<std::string>& args, const std::string& scratch,
                   const std::string& input) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_process(argv, scratch, input);
}

// Polls every 20 ms until the child ends or the timeout passes. It reaps the process and clears
// pid, so a second call returns an empty ToolRun at once. The output is read after a timeout too,
// which keeps what the child said before it was killed.
ToolRun finish_process(Process& process, double timeout_s) {
    ToolRun run;
    if (process.pid <= 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    bool ended = false;
    while (!ended) {
        const pid_t done = waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) {
            ended = true;
        } else if (done < 0) {
            // waitpid has no such child to report on, so the exit code keeps its default.
            break;
        } else if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught or ignored, so the blocking waitpid after it can be relied
            // on to return. `ended` stays false, which leaves the exit code at its default rather
            // than 137.
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            ADD_FAILURE() << "process " << process.pid << " did not end within " << timeout_s
                          << " s";
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A death by signal is reported as shells do it: SIGTERM, 15, becomes 143, while a tool that
    // handles SIGTERM and returns 0 gives 0.
    if (ended) run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Once reaped, the number may be given to an unrelated process, which a later signal_process
    // would then hit.
    process.pid = -1;
    run.out = read_file(process.scratch + ".stdout");
    run.err = read_file(process.scratch + ".stderr");
    // decode_errors places its scratch files beside the segment it decodes; left there, they would
    // fail the next folder comparison in check_presentation.
    std::remove((process.scratch + ".stdout").c_str());
    std::remove((process.scratch + ".stderr").c_str());
    return run;
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& scratch,
                 const std::string& input) {
    Process process = start_tool(args, scratch, input);
    return finish_process(process);
}

// Finding that the process has ended also reaps it and drops its status, so a finish_process after
// a false result returns neither exit code nor output. Use finish_process alone where those
// matter.
bool process_running(Process& process) {
    if (process.pid <= 0) return false;
    int status = 0;
    if (waitpid(process.pid, &status, WNOHANG) != process.pid) return true;
    process.pid = -1;
    return false;
}

void signal_process(const Process& process, int signal_number) {
    // The guard matters because kill with pid -1 signals every process the user may signal, and
    // with 0 the whole process group of the tests.
    if (process.pid > 0) kill(process.pid, signal_number);
}

// Both sockets are closed before the return, so the port is not reserved; start the listener soon
// after. Returns 0, with a test failure, when 20 attempts find nothing.
int free_port() {
    // Bound to port 0 for TCP, then checked for UDP as well.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel choose; getsockname then writes the chosen port into
        // `address`, which the UDP bind below reuses.
        if (tcp < 0 || bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (tcp >= 0) close(tcp);
            continue;
        }
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        const bool udp_free =
            udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The TCP socket stays open until UDP has been tried, so the kernel cannot hand the port
        // to anyone else in between.
        if (udp >= 0) close(udp);
        close(tcp);
        if (udp_free) return ntohs(address.sin_port);
    }
    ADD_FAILURE() << "no free loopback port";
    return 0;
}

// The caller owns the returned socket and closes it. On failure the result is -1 and *port is 0.
// The kernel completes connections up to the backlog even if nobody calls accept.
int listen_loopback(int backlog, int* port) {
    *port = 0;
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, backlog) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(server);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return server;
}

// Looks in the kernel's socket table instead of connecting, so a server that takes a single
// client, like the one in tcp_test_source.h, does not spend it on this check.
bool wait_for_listener(int port, double seconds) {
    // /proc/net/tcp: "sl local_address rem_address st ...", the address as hex "0100007F:PORT",
    // state 0A for LISTEN.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream table(read_file("/proc/net/tcp"));
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// Length of the ADTS header in front of an AAC frame, or 0 for raw AAC. The mask 0xF6 checks the
// rest of the sync word and the two layer bits, but lets the MPEG version bit and the protection
// bit vary, so F0, F1, F8 and F9 all pass. The low bit set means no CRC: 7 bytes, else 9.
size_t adts_header_size(const AVPacket* packet) {
    if (packet->size < 7 || packet->data[0] != 0xFF || (packet->data[1] & 0xF6) != 0xF0) return 0;
    return (packet->data[1] & 0x01) != 0 ? 7 : 9;
}

}  // namespace

// A negative index means the first video stream, or the first AAC stream; other indexes are taken
// by position without looking at the codec. Failure to open or probe is told in `error`, not as a
// test failure, so callers have to look at it.
Reading read_media(const std::string& path, int video_index, int audio_index) {
    Reading reading;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        reading.error = "cannot open " + path;
        return reading;
    }
    if (avformat_find_stream_info(context, nullptr) < 0) {
        reading.error = "no stream info in " + path;
        avformat_close_input(&context);
        return reading;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (video_index < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO)
            video_index = static_cast<int>(i);
        if (audio_index < 0 && par->codec_id == AV_CODEC_ID_AAC) audio_index = static_cast<int>(i);
    }
    // An index past the last stream counts as an absent track. check_presentation asks for streams
    // 0 and 1 and so gets audio marked as absent when there is just one stream.
    if (audio_index >= static_cast<int>(context->nb_streams)) audio_index = -1;
    if (video_index >= static_cast<int>(context->nb_streams)) video_index = -1;
    reading.video.present = video_index >= 0;
    reading.audio.present = audio_index >= 0;
    if (audio_index >= 0) {
        reading.audio.channels = context->streams[audio_index]->codecpar->ch_layout.nb_channels;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const int index = packet->stream_index;
        const AVRational time_base = context->streams[index]->time_base;
        // A packet without a timestamp is kept as INT64_MIN, so the number of entries still equals
        // the number of packets. With a 1/90000 time base, 180000 becomes 2000 ms.
        const int64_t pts_ms = packet->pts == AV_NOPTS_VALUE
                                   ? INT64_MIN
                                   : av_rescale_q(packet->pts, time_base, {1, 1000});
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (index == video_index) {
            // Settled by the first video packet alone; it stays negative if no video packet is
            // read.
            if (reading.first_video_key < 0) reading.first_video_key = key ? 1 : 0;
            reading.video.pts_ms.push_back(pts_ms);
            if (key) ++reading.video.key_frames;
        } else if (index == audio_index) {
            // Counts by the order of packets in the file, not by their timestamps.
            if (reading.video.pts_ms.empty()) ++reading.audio_before_video;
            reading.audio.pts_ms.push_back(pts_ms);
            // Without the header, a frame has the same size whether it comes from MPEG-TS with
            // ADTS or from a container with raw AAC, so the two can be compared.
            reading.audio.raw_bytes.push_back(static_cast<size_t>(packet->size) -
                                              adts_header_size(packet));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return reading;
}

// Sorting puts B-frames, which are stored in decoding order, into display order: 1000, 1080, 1040
// gives 0, 40, 80.
std::vector<int64_t> relative_times(const Track& track) {
    std::vector<int64_t> times = track.pts_ms;
    std::sort(times.begin(), times.end());
    const int64_t start = times.empty() ? 0 : times.front();
    for (auto& time : times) time -= start;
    return times;
}

// Accepts one fixed layout: four header lines in order, then entries whose optional tags come as
// key, discontinuity, date and time. A malformed header or entry ends the parse with what was
// gathered so far; other problems set `error` and go on, a later one replacing an earlier. Pass
// `closed` as false for a playlist still being written, which has no end tag yet.
PlaylistCheck check_playlist(const std::string& text, bool closed) {
    PlaylistCheck check;
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // getline drops the newline, so `lines` cannot show whether the last line was complete; the
    // text itself has to be checked.
    if (text.empty() || text.back() != '\n') check.error = "the text does not end with a newline";
    if (lines.size() < 4 || lines[0] != "#EXTM3U" || lines[1] != "#EXT-X-VERSION:3" ||
        lines[2].rfind("#EXT-X-TARGETDURATION:", 0) != 0 ||
        lines[3].rfind("#EXT-X-MEDIA-SEQUENCE:", 0) != 0) {
        check.error = "bad header";
        return check;
    }
    check.target_duration = std::atoi(lines[2].c_str() + 22);
    check.media_sequence = std::atoll(lines[3].c_str() + 22);
    check.ended = lines.back() == "#EXT-X-ENDLIST";
    if (closed && !check.ended) check.error = "no #EXT-X-ENDLIST at the end";
    // Leaves the end tag out of the entry loop, which would report it as a bad entry.
    const size_t end = check.ended ? lines.size() - 1 : lines.size();
    size_t i = 4;
    if (i < end && lines[i].rfind("#EXT-X-DISCONTINUITY-SEQUENCE:", 0) == 0) {
        check.discontinuity_sequence = std::atoll(lines[i].c_str() + 30);
        ++i;
    }
    std::string key;
    while (i < end) {
        if (lines[i].rfind("#EXT-X-KEY:", 0) == 0) {
            // A key holds for all following segments until the next key tag, so `key` lives
            // outside the loop; METHOD=NONE clears it. key_tags stores the index of the segment
            // the tag stands before.
            key = lines[i].substr(11) == "METHOD=NONE" ? "" : lines[i].substr(11);
            check.key_tags.push_back(check.segments.size());
            ++i;
        }
        if (i < end && lines[i] == "#EXT-X-DISCONTINUITY") {
            check.discontinuities.push_back(check.segments.size());
            ++i;
        }
        std::string date_time;
        if (i < end && lines[i].rfind("#EXT-X-PROGRAM-DATE-TIME:", 0) == 0) {
            date_time = lines[i].substr(25);
            ++i;
        }
        double seconds = 0;
        char comma = 0;
        // An entry needs its duration followed by a comma, then a line that is neither empty nor a
        // tag. "#EXTINF:4.000," fills both sscanf fields, "#EXTINF:4.000" only one.
        if (i + 1 >= end || std::sscanf(lines[i].c_str(), "#EXTINF:%lf%c", &seconds, &comma) != 2 ||
            comma != ',' || lines[i + 1].empty() || lines[i + 1][0] == '#') {
            check.error = "bad entry at line " + std::to_string(i + 1) + ": " + lines[i];
            return check;
        }
        // Written as a negation so that NaN fails as well as zero and negative values.
        if (!(seconds > 0)) check.error = "an entry of " + lines[i];
        // HLS compares the rounded duration: with a target of 4, 4.4 s rounds to 4 and passes,
        // while 4.5 s rounds to 5 and fails.
        if (std::lround(seconds) > check.target_duration) {
            check.error = "segment longer than the target duration: " + lines[i];
        }
        // durations, segments, date_times and keys grow together, one element per entry, so one
        // index serves all four; a missing date is stored as an empty string.
        check.duration += seconds;
        check.durations.push_back(seconds);
        check.segments.push_back(lines[i + 1]);
        check.date_times.push_back(date_time);
        check.keys.push_back(key);
        i += 2;
    }
    return check;
}

// Counts the entries listed at the moment, not those ever written. The limit is a number of 100 ms
// sleeps, 750 for 75 s, so time spent reading and parsing comes on top.
bool wait_for_segments(const std::string& path, size_t count, double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (check_playlist(read_file(path), false).segments.size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Empty means the file decoded without complaint: "-v error" leaves just errors on stderr and the
// null output throws the pictures away. A non-zero exit always gives some text, even if ffmpeg
// said nothing.
std::string decode_errors(const std::string& path) {
    const std::string scratch = path + ".decode";
    Process process = start_process(
        {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path, "-f", "null", "-"},
        scratch);
    const ToolRun run = finish_process(process);
    if (run.exit_code != 0)
        return "ffmpeg exited with " + std::to_string(run.exit_code) + ": " + run.err;
    return run.err;
}

// Taken from a decoded frame, whereas read_media reports the count in the stream parameters.
// "%+#1" stops ffprobe after one packet. Returns 0 when ffprobe fails or prints no number.
int decoded_audio_channels(const std::string& path) {
    Process process =
        start_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "frame=channels", "-of", "csv=p=0", "-read_intervals", "%+#1", path},
                      path + ".channels");
    const ToolRun run = finish_process(process, 60);
    return run.exit_code == 0 ? std::atoi(run.out.c_str()) : 0;
}

namespace {

// The first presentation time of each stream of one segment, in ms.
void first_times(const std::string& path, int64_t* video_ms, int64_t* audio_ms, int* first_key) {
    *video_ms = INT64_MAX;
    *audio_ms = INT64_MAX;
    *first_key = -1;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        // The smallest timestamp is sought over the whole segment, because with B-frames the first
        // packet need not be the first one shown. The key flag, in contrast, comes from the first
        // timestamped video packet in file order.
        if (packet->pts != AV_NOPTS_VALUE) {
            const int64_t ms = av_rescale_q(packet->pts, stream->time_base, {1, 1000});
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (*first_key < 0) *first_key = (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
                *video_ms = std::min(*video_ms, ms);
            } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                *audio_ms = std::min(*audio_ms, ms);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    // Turns the start value of the minimum search into the INT64_MIN that check_segment takes as
    // no such stream.
    if (*video_ms == INT64_MAX) *video_ms = INT64_MIN;
    if (*audio_ms == INT64_MAX) *audio_ms = INT64_MIN;
}

}  // namespace

// Judges the segment by itself, as a player that joins or seeks there meets it: a key frame first,
// no decoding errors, and audio and video starting together. Either output pointer may be null.
void check_segment(const std::string& path, bool expect_audio, int64_t* video_ms,
                   int64_t* audio_ms) {
    SCOPED_TRACE(path);
    int64_t video = INT64_MIN;
    int64_t audio = INT64_MIN;
    int first_key = -1;
    first_times(path, &video, &audio, &first_key);
    EXPECT_NE(video, INT64_MIN) << "no video";
    EXPECT_EQ(first_key, 1) << "does not start with a key frame";
    EXPECT_EQ(decode_errors(path), "");
    if (expect_audio) {
        EXPECT_NE(audio, INT64_MIN) << "no audio";
        // With INT64_MIN on either side the subtraction could overflow, and the missing stream has
        // been reported already.
        if (audio != INT64_MIN && video != INT64_MIN) {
            EXPECT_LE(std::llabs(audio - video), 100)
                << "audio starts at " << audio << " ms, video at " << video << " ms";
        }
    } else {
        EXPECT_EQ(audio, INT64_MIN) << "audio where none was expected";
    }
    if (video_ms != nullptr) *video_ms = video;
    if (audio_ms != nullptr) *audio_ms = audio;
}

// The folder must hold the listed segments and live.m3u8 and nothing else, so a leftover temporary
// file or an unlisted segment fails, as does a segment listed twice. With player_video false the
// segments are not opened one by one. The returned Reading may carry an error of its own.
Reading check_presentation(const std::string& folder, bool expect_audio, bool player_video) {
    const std::string playlist = folder + "/live.m3u8";
    const PlaylistCheck check = check_playlist(read_file(playlist));
    EXPECT_EQ(check.error, "") << read_file(playlist);
    EXPECT_FALSE(check.segments.empty());
    std::vector<std::string> expected = check.segments;
    expected.push_back("live.m3u8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder), expected);
    if (player_video) {
        for (const auto& segment : check.segments) {
            check_segment(folder + "/" + segment, expect_audio);
        }
    }
    // Reads through the playlist, so libavformat joins the segments as a player would; stream 0 is
    // taken as video and stream 1 as audio.
    return read_media(playlist, 0, 1);
}

// Decodes the audio and merges neighbouring loud frames into spans, in ms from the earliest video
// timestamp. The list is empty when the file cannot be read or decoded as well as when it is
// silent.
std::vector<Span> sound_spans(const std::string& path) {
    std::vector<Span> spans;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return spans;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return spans;
    }
    const int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        audio >= 0 ? avcodec_find_decoder(context->streams[audio]->codecpar->codec_id) : nullptr;
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    // The checks run in order, so a missing stream or codec stops at the null decoder before its
    // stream is touched. avcodec_free_context accepts a null context.
    if (decoder == nullptr ||
        avcodec_parameters_to_context(decoder, context->streams[audio]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&context);
        return spans;
    }
    const AVRational audio_base = context->streams[audio]->time_base;
    int64_t video_start = INT64_MAX;
    bool in_sound = false;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take_frames = [&]() {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            float peak = 0;
            // Planar float is what FFmpeg's own AAC decoder delivers; a frame in another format
            // keeps peak 0 and counts as silence.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    const auto* samples = reinterpret_cast<const float*>(frame->extended_data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        peak = std::max(peak, std::fabs(samples[i]));
                    }
                }
            }
            const int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                const int64_t start = av_rescale_q(pts, audio_base, {1, 1000});
                // 1024 samples at 48000 Hz last 21.33 ms and are rounded to 21, so frames that
                // touch can seem about a millisecond apart; the 30 ms allowance below absorbs
                // that.
                const int64_t end = start + av_rescale(frame->nb_samples, 1000, frame->sample_rate);
                // Samples run from -1 to 1, so the threshold is 1% of full scale, or -40 dB;
                // encoder noise below it does not count as sound.
                const bool sound = peak > 0.01f;
                // A hole in the timestamps is silence too.
                const bool after_hole = !spans.empty() && start > spans.back().end_ms + 30;
                // While sound goes on, with a span ending at 1000 ms, a frame starting at 1020
                // extends it and one at 1040 opens a new span. After a silent frame a loud one
                // opens a new span regardless of the distance.
                if (sound && (!in_sound || after_hole)) spans.push_back(Span{start, end});
                // A span exists here, since the first loud frame finds in_sound false and has just
                // added one.
                if (sound) spans.back().end_ms = end;
                in_sound = sound;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE) {
            video_start =
                std::min(video_start, av_rescale_q(packet->pts, stream->time_base, {1, 1000}));
        } else if (packet->stream_index == audio) {
            // Taking all ready frames after each packet keeps room in the decoder for the next
            // one.
            if (avcodec_send_packet(decoder, packet) >= 0) take_frames();
        }
        av_packet_unref(packet);
    }
    (void)avcodec_send_packet(decoder, nullptr);
    // The null packet sent before this puts the decoder into draining, which releases the frames
    // it still holds.
    take_frames();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&context);
    // Without video the spans keep the file's own timestamps.
    if (video_start == INT64_MAX) video_start = 0;
    // Shifted only now because a later video packet can still lower video_start. Sound that begins
    // before the video gets a negative start.
    for (auto& span : spans) {
        span.start_ms -= video_start;
        span.end_ms -= video_start;
    }
    return spans;
}
