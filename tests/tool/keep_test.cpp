// --keep-for, --keep-size and --archive-playlist: a fast run of a 30-second clip keeps the newest
// segments within the age or the size asked (the files on disk, those in their hold too, never
// exceed the size by more than one segment), listed with their sequence numbers counting on, in
// playlists FFmpeg reads and decodes; a live window with an archive of what is kept beside it;
// --continue going on from what was kept; and a disk that fills up (a small tmpfs mounted here),
// where the oldest files make room for the newest.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

constexpr int kSegments = 30;  // the clip's, one a second
// A file leaving the record is held for its second plus three target durations without a window,
// or plus the window's three seconds: it goes at the fifth segment after it.
constexpr int kHeld = 5;

std::string thirty_seconds() {
    return clip("h264_aac_30s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -c:v libx264 -g 25 "
                "-c:a aac -t 30");
}

int segment_number(const std::string& name) {
    return std::atoi(name.c_str() + 4);  // "liveN.ts"
}

uint64_t file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The segment files in `folder` together, and the largest of them.
uint64_t disk_bytes(const std::string& folder, uint64_t* largest) {
    uint64_t bytes = 0;
    *largest = 0;
    for (const auto& name : folder_entries(folder)) {
        if (name.size() < 3 || name.substr(name.size() - 3) != ".ts") continue;
        const uint64_t size = file_size(folder + "/" + name);
        bytes += size;
        *largest = std::max(*largest, size);
    }
    return bytes;
}

// The files on disk, listed and in their hold, stay within `limit` and one segment, and no more
// is given up than that asks: another segment would not fit.
void expect_disk_within(const std::string& folder, uint64_t limit) {
    uint64_t largest = 0;
    const uint64_t bytes = disk_bytes(folder, &largest);
    EXPECT_LE(bytes, limit + largest);
    EXPECT_GT(bytes + largest, limit);
}

uint64_t listed_bytes(const std::string& folder, const PlaylistCheck& check) {
    uint64_t bytes = 0;
    for (const auto& name : check.segments) bytes += file_size(folder + "/" + name);
    return bytes;
}

// The playlist at `path`, closed and well formed, listing segments numbered from its media
// sequence on up to `last`, every one there and the whole decoding without an error.
PlaylistCheck read_back(const std::string& path, int last) {
    const std::string text = read_file(path);
    const PlaylistCheck check = check_playlist(text);
    EXPECT_EQ(check.error, "") << text;
    EXPECT_FALSE(check.segments.empty()) << text;
    const std::string folder = path.substr(0, path.rfind('/'));
    for (size_t k = 0; k < check.segments.size(); ++k) {
        EXPECT_EQ(segment_number(check.segments[k]), check.media_sequence + static_cast<int>(k))
            << text;
        EXPECT_TRUE(exists(folder + "/" + check.segments[k])) << check.segments[k] << " is missing";
    }
    if (!check.segments.empty()) {
        EXPECT_EQ(segment_number(check.segments.back()), last) << text;
    }
    EXPECT_EQ(decode_errors(path), "") << path;
    return check;
}

// The segment files in `folder` that `check` does not list: all of them older than the first it
// lists, and none older than `held` segments before it (out of the playlist for less than their
// hold).
void expect_only_held_files(const std::string& folder, const PlaylistCheck& check, int held) {
    const std::set<std::string> listed(check.segments.begin(), check.segments.end());
    for (const auto& name : folder_entries(folder)) {
        if (name.size() < 3 || name.substr(name.size() - 3) != ".ts" || listed.count(name) > 0) {
            continue;
        }
        EXPECT_LT(segment_number(name), check.media_sequence) << name;
        EXPECT_GE(segment_number(name), check.media_sequence - held) << name << " should be gone";
    }
}

struct Limit {
    const char* name;
    std::vector<std::string> options;
    double seconds;  // 0: no age limit
    uint64_t bytes;  // 0: no size limit
};

TEST(ToolKeep, TheNewestWithinAnAgeOrASize) {
    SKIP_WITHOUT_TOOL();
    const std::string input = thirty_seconds();
    ASSERT_NE(input, "");
    const Limit cases[] = {
        {"age", {"--keep-for", "8s"}, 8, 0},
        {"age-in-minutes", {"--keep-for", "0.2m"}, 12, 0},
        {"age-over-a-window", {"--list-size", "5", "--delete-segments", "--keep-for", "3"}, 3, 0},
        {"size", {"--keep-size", "300K"}, 0, 300 * 1024},
        {"size-in-bytes", {"--keep-size", "400000"}, 0, 400000},
    };
    for (const Limit& limit : cases) {
        SCOPED_TRACE(limit.name);
        const std::string folder = fresh_folder(std::string("Keep-") + limit.name);
        std::vector<std::string> args = limit.options;
        args.push_back(input);
        args.push_back(folder + "/live.m3u8");
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("30 segments"), std::string::npos) << run.out;
        const PlaylistCheck check = read_back(folder + "/live.m3u8", kSegments - 1);
        const int listed = static_cast<int>(check.segments.size());
        EXPECT_EQ(check.media_sequence, kSegments - listed);
        // Within the limit, and no more removed than it asks: one more would not fit. The size
        // bounds the files on disk, those in their hold with those listed.
        if (limit.seconds > 0) {
            EXPECT_LE(check.duration, limit.seconds + 1e-6);
            EXPECT_GT(check.duration + 1.0, limit.seconds);
        }
        if (limit.bytes > 0) {
            EXPECT_LE(listed_bytes(folder, check), limit.bytes);
            const std::string older =
                folder + "/live" + std::to_string(check.media_sequence - 1) + ".ts";
            EXPECT_TRUE(exists(older)) << "the one before the first listed is still in its hold";
            expect_disk_within(folder, limit.bytes);
        }
        expect_only_held_files(folder, check, kHeld);
        EXPECT_FALSE(exists(folder + "/live0.ts"));
    }
}

TEST(ToolKeep, AnArchiveOfWhatIsKeptBesideTheLiveWindow) {
    SKIP_WITHOUT_TOOL();
    const std::string input = thirty_seconds();
    ASSERT_NE(input, "");
    struct Archive {
        const char* name;
        std::vector<std::string> options;
        int kept;
    };
    const Archive cases[] = {
        {"of-12s", {"--keep-for", "12s"}, 12},
        {"of-everything", {}, kSegments},
    };
    for (const Archive& archive : cases) {
        SCOPED_TRACE(archive.name);
        const std::string folder = fresh_folder(std::string("KeepArchive-") + archive.name);
        std::vector<std::string> args = {"--list-size", "3", "--archive-playlist", "all.m3u8"};
        args.insert(args.end(), archive.options.begin(), archive.options.end());
        args.push_back(input);
        args.push_back(folder + "/live.m3u8");
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const PlaylistCheck all = read_back(folder + "/all.m3u8", kSegments - 1);
        const PlaylistCheck live = read_back(folder + "/live.m3u8", kSegments - 1);
        ASSERT_EQ(all.segments.size(), static_cast<size_t>(archive.kept));
        EXPECT_EQ(all.media_sequence, kSegments - archive.kept);
        ASSERT_EQ(live.segments.size(), 3u);
        EXPECT_EQ(live.media_sequence, kSegments - 3);
        EXPECT_TRUE(std::equal(live.segments.begin(), live.segments.end(), all.segments.end() - 3));
        // A player seeking back reads the whole record through the archive.
        const Reading reading = read_media(folder + "/all.m3u8", 0, 1);
        EXPECT_EQ(reading.error, "");
        EXPECT_EQ(reading.video.pts_ms.size(), static_cast<size_t>(archive.kept) * 25);
        expect_only_held_files(folder, all, kHeld);
    }
}

// Two runs of the clip, the second with --continue: what the first kept goes on in the second's
// record, its files counted in the size, the join marked, the numbers counting on.
TEST(ToolKeep, ContinuedFromWhatWasKept) {
    SKIP_WITHOUT_TOOL();
    const std::string input = thirty_seconds();
    ASSERT_NE(input, "");
    struct Continued {
        const char* name;
        std::vector<std::string> options;
        const char* record;  // the playlist that lists all kept
        double seconds;
        uint64_t bytes;
    };
    const Continued cases[] = {
        {"archive-of-40s",
         {"--list-size", "3", "--keep-for", "40s", "--archive-playlist", "all.m3u8"},
         "all.m3u8",
         40,
         0},
        {"playlist-of-1.5MiB", {"--keep-size", "1.5M"}, "live.m3u8", 0, 1536 * 1024},
    };
    for (const Continued& continued : cases) {
        SCOPED_TRACE(continued.name);
        const std::string folder = fresh_folder(std::string("KeepContinued-") + continued.name);
        for (int run_number = 0; run_number < 2; ++run_number) {
            std::vector<std::string> args = continued.options;
            args.insert(args.end(), {"--continue", input, folder + "/live.m3u8"});
            const ToolRun run = run_tool(args, folder + "-run" + std::to_string(run_number));
            ASSERT_EQ(run.exit_code, 0) << run.err;
        }
        const PlaylistCheck record = read_back(folder + "/" + continued.record, 2 * kSegments - 1);
        // The first run's last segments are kept, after the join.
        ASSERT_LT(record.media_sequence, kSegments);
        const size_t join = static_cast<size_t>(kSegments - record.media_sequence);
        EXPECT_EQ(record.discontinuities, std::vector<size_t>{join});
        EXPECT_EQ(record.discontinuity_sequence, 0);
        if (continued.seconds > 0) {
            EXPECT_LE(record.duration, continued.seconds + 1e-6);
            EXPECT_GT(record.duration + 1.0, continued.seconds);
        }
        if (continued.bytes > 0) {
            EXPECT_LE(listed_bytes(folder, record), continued.bytes);
            expect_disk_within(folder, continued.bytes);
        }
        if (std::string(continued.record) != "live.m3u8") {
            const PlaylistCheck live = read_back(folder + "/live.m3u8", 2 * kSegments - 1);
            EXPECT_EQ(live.media_sequence, 2 * kSegments - 3);
            EXPECT_EQ(live.discontinuity_sequence, 1) << "the join has left the window";
        }
    }
}

// An archive left by a run before one that went on without it is not gone on from: it does not
// list the playlist's last segment, and the record starts again from the playlist.
TEST(ToolKeep, AnArchiveLeftBeforeARunWithoutOneIsNotGoneOnFrom) {
    SKIP_WITHOUT_TOOL();
    const std::string input = thirty_seconds();
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("KeepStaleArchive");
    const std::vector<std::string> archive = {"--archive-playlist", "all.m3u8"};
    for (const bool archived : {true, false, true}) {
        std::vector<std::string> args = {"--continue", "--list-size", "3"};
        if (archived) args.insert(args.end(), archive.begin(), archive.end());
        args.insert(args.end(), {input, folder + "/live.m3u8"});
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const PlaylistCheck all = read_back(folder + "/all.m3u8", 3 * kSegments - 1);
    EXPECT_EQ(all.media_sequence, 2 * kSegments - 3);
    EXPECT_EQ(all.discontinuities, std::vector<size_t>{3});
}

// A tmpfs of `size` mounted on `folder` for one test, unmounted whatever the test did.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) (void)umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// 300 KiB hold about seven of the clip's segments: the run goes on through a full disk, the oldest
// files removed with a warning each, and the newest segments are all there.
TEST(ToolKeep, ADiskThatFillsUp) {
    SKIP_WITHOUT_TOOL();
    const std::string input = thirty_seconds();
    ASSERT_NE(input, "");
    struct Full {
        const char* name;
        std::vector<std::string> options;
        const char* record;
    };
    const Full cases[] = {
        {"size-above-the-disk", {"--keep-size", "10M"}, "live.m3u8"},
        {"archive-of-an-hour",
         {"--list-size", "3", "--keep-for", "1h", "--archive-playlist", "all.m3u8"},
         "all.m3u8"},
        {"window-with-deletion", {"--list-size", "3", "--delete-segments"}, "live.m3u8"},
    };
    for (const Full& full : cases) {
        SCOPED_TRACE(full.name);
        const std::string folder = fresh_folder(std::string("KeepFull-") + full.name);
        SmallDisk disk(folder, "300k");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
        std::vector<std::string> args = full.options;
        args.insert(args.end(), {input, folder + "/live.m3u8"});
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("30 segments"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("warning: the disk is full (writing "), std::string::npos)
            << run.err;
        // Each file removed is named once, oldest first.
        int last_removed = -1;
        for (size_t at = run.err.find("removed live"); at != std::string::npos;
             at = run.err.find("removed live", at + 1)) {
            const int removed = std::atoi(run.err.c_str() + at + 12);
            EXPECT_GT(removed, last_removed) << run.err;
            last_removed = removed;
        }
        EXPECT_GE(last_removed, 0) << run.err;
        // One line for each file removed, none said twice while the disk stays full.
        std::set<std::string> lines;
        size_t line_count = 0;
        for (size_t start = 0, end = 0; start < run.err.size(); start = end + 1) {
            end = run.err.find('\n', start);
            if (end == std::string::npos) end = run.err.size();
            if (end > start) {
                lines.insert(run.err.substr(start, end - start));
                ++line_count;
            }
        }
        EXPECT_EQ(lines.size(), line_count) << run.err;
        const PlaylistCheck record = read_back(folder + "/" + full.record, kSegments - 1);
        // No file newer than the oldest one left is missing.
        const std::vector<std::string> files = folder_entries(folder);
        int oldest = kSegments;
        int segment_files = 0;
        for (const auto& name : files) {
            if (name.size() > 3 && name.substr(name.size() - 3) == ".ts") {
                oldest = std::min(oldest, segment_number(name));
                ++segment_files;
            }
        }
        EXPECT_EQ(segment_files, kSegments - oldest);
        EXPECT_GE(record.segments.size(), 3u);
        EXPECT_LT(last_removed, oldest) << run.err;
    }
}

}  // namespace
