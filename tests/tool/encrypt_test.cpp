// Encrypted segments (--encrypt KEYINFO, --encrypt-rotate N): FFmpeg's HLS demuxer plays the
// presentation through its keys and decodes as many frames as from an unencrypted run; each
// segment, decrypted by the openssl command line with its key and IV, is the unencrypted run's
// segment byte for byte; without the key ffprobe finds no stream in a segment. Rotated keys are
// files of their own (mode 0600), each listed before its first segment, also at the top of a
// sliding window, and removed with their last segment file; a key-info file rewritten while a live
// run goes on brings in the new key, one gone wrong meanwhile keeps the old key with a warning;
// keys that cannot be used are refused in one line before anything is written; --continue keeps the
// earlier run's key tags.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

std::string clip_of(int seconds) {
    return clip("encrypt_" + std::to_string(seconds) + "s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine "
                "-c:v libx264 -g 25 -c:a aac -t " +
                    std::to_string(seconds));
}

std::string hex(const std::string& bytes, bool upper = false) {
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", byte);
        text += digits;
    }
    return text;
}

// 16 bytes that differ from key to key.
std::string key_bytes(char seed) {
    std::string key;
    for (int i = 0; i < 16; ++i) key += static_cast<char>(seed + 37 * i);
    return key;
}

void write_key(const std::string& path, const std::string& bytes, mode_t mode) {
    write_file(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A key-info file replaced whole, as a rotating process should write it.
void write_key_info(const std::string& path, const std::string& text) {
    write_file(path + ".new", text);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string sequence_iv(int64_t sequence) {
    char text[40];
    std::snprintf(text, sizeof text, "%032llX", static_cast<unsigned long long>(sequence));
    return text;
}

std::string key_attributes(const std::string& uri, const std::string& iv_hex) {
    return "METHOD=AES-128,URI=\"" + uri + "\",IV=0x" + iv_hex;
}

// What FFmpeg decodes of `url`: "video N, audio M" frames, and the lines it printed at its error
// level. A playlist's keys are local files, which the HLS demuxer opens with allowed_extensions.
struct Decoded {
    std::string frames;
    std::string errors;
};
Decoded decode(const std::string& url, bool playlist = true) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (playlist) argv.insert(argv.end(), {"-allowed_extensions", "ALL"});
    argv.insert(argv.end(), {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames",
                             "-of", "csv=p=0", url});
    Process process = start_process(argv, url + ".probe");
    const ToolRun run = finish_process(process, 120);
    Decoded decoded;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        if (!decoded.frames.empty()) decoded.frames += ", ";
        decoded.frames += line.substr(0, comma) + " " + line.substr(comma + 1);
    }
    decoded.errors = run.err;
    return decoded;
}

// The segment decrypted by `openssl enc`, or "" when it does not decrypt.
std::string decrypted(const std::string& segment, const std::string& key, const std::string& iv) {
    const std::string out = segment + ".plain";
    Process process = start_process({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(key), "-iv",
                                     iv, "-in", segment, "-out", out},
                                    segment + ".openssl");
    const ToolRun run = finish_process(process, 60);
    const std::string bytes = run.exit_code == 0 ? read_file(out) : "";
    std::remove(out.c_str());
    return bytes;
}

// An unencrypted run of `input`, made once per test into its own folder.
std::string plain_run(const std::string& input, const std::string& name) {
    const std::string folder = fresh_folder(name);
    const ToolRun run = run_tool({"--quiet", input, folder + "/live.m3u8"}, folder + "-run");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return folder;
}

size_t lines_of(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool mentions_key(const ToolRun& run, const std::string& key) {
    for (bool upper : {false, true}) {
        const std::string text = hex(key, upper);
        if (run.out.find(text) != std::string::npos || run.err.find(text) != std::string::npos) {
            return true;
        }
    }
    return run.out.find(key) != std::string::npos || run.err.find(key) != std::string::npos;
}

TEST(ToolEncrypt, SegmentsDecryptToTheUnencryptedRunsAndDecodeOnlyWithTheKey) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(6);
    ASSERT_NE(input, "");
    const std::string plain = plain_run(input, "EncryptPlain");
    const Decoded plain_frames = decode(plain + "/live.m3u8");
    ASSERT_EQ(plain_frames.errors, "");
    ASSERT_NE(plain_frames.frames.find("video 150"), std::string::npos) << plain_frames.frames;
    struct Case {
        const char* name;
        const char* iv;  // the key-info file's line 3; "" for none
        mode_t key_mode;
        const char* warning;  // a piece of the one warning line; "" for none
    };
    const std::vector<Case> cases = {
        {"one IV for the key", "000102030405060708090a0b0c0d0e0f", 0600, ""},
        {"each segment's IV its media sequence number", "", 0600, ""},
        {"a key file others may read", "", 0644, "may be read by group or others (mode 0644)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fresh_folder("Encrypt");
        const std::string keys = fresh_folder("EncryptKeys");
        const std::string key = key_bytes('k');
        write_key(keys + "/k.key", key, c.key_mode);
        const std::string uri = "file:" + keys + "/k.key";
        write_key_info(keys + "/k.keyinfo",
                       uri + "\n" + keys + "/k.key\n" + (c.iv[0] ? c.iv + std::string("\n") : ""));
        const ToolRun run = run_tool(
            {"--encrypt", keys + "/k.keyinfo", input, folder + "/live.m3u8"}, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(mentions_key(run, key));
        if (c.warning[0] == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(lines_of(run.err), 1u) << run.err;
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        }

        const PlaylistCheck check = check_playlist(read_file(folder + "/live.m3u8"));
        ASSERT_EQ(check.error, "") << read_file(folder + "/live.m3u8");
        ASSERT_EQ(check.segments, check_playlist(read_file(plain + "/live.m3u8")).segments);
        std::vector<size_t> tagged;
        for (size_t i = 0; i < check.segments.size(); ++i) {
            const std::string iv = c.iv[0] ? c.iv : sequence_iv(static_cast<int64_t>(i));
            std::string upper_iv = iv;
            for (char& digit : upper_iv) digit = static_cast<char>(std::toupper(digit));
            EXPECT_EQ(check.keys[i], key_attributes(uri, upper_iv)) << i;
            if (c.iv[0] == '\0' || i == 0) tagged.push_back(i);
            const std::string segment = folder + "/" + check.segments[i];
            EXPECT_EQ(decrypted(segment, key, iv), read_file(plain + "/" + check.segments[i]))
                << check.segments[i];
            // Without the key there is nothing to find in it.
            const Decoded raw = decode(segment, false);
            EXPECT_EQ(raw.frames, "") << check.segments[i];
        }
        EXPECT_EQ(check.key_tags, tagged);
        const Decoded frames = decode(folder + "/live.m3u8");
        EXPECT_EQ(frames.errors, "");
        EXPECT_EQ(frames.frames, plain_frames.frames);
    }
}

// --encrypt-rotate 2 on eight segments: four keys, each a file of its own readable by its owner
// alone, each listed before its first segment; the presentation plays through all of them.
TEST(ToolEncrypt, RotatesAFreshKeyEveryNSegments) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(8);
    ASSERT_NE(input, "");
    const std::string plain = plain_run(input, "EncryptRotatePlain");
    const std::string folder = fresh_folder("EncryptRotate");
    const ToolRun run =
        run_tool({"-v", "--encrypt-rotate", "2", input, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const PlaylistCheck check = check_playlist(read_file(folder + "/live.m3u8"));
    ASSERT_EQ(check.error, "") << read_file(folder + "/live.m3u8");
    ASSERT_EQ(check.segments.size(), 8u);
    std::set<std::string> keys;
    for (size_t i = 0; i < check.segments.size(); ++i) {
        const std::string name = "live-" + std::to_string(i / 2 * 2) + ".key";
        EXPECT_EQ(check.keys[i], key_attributes(name, sequence_iv(static_cast<int64_t>(i))));
        const std::string key = read_file(folder + "/" + name);
        ASSERT_EQ(key.size(), 16u) << name;
        struct stat info {};
        ASSERT_EQ(stat((folder + "/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        EXPECT_FALSE(mentions_key(run, key));
        keys.insert(key);
        EXPECT_EQ(
            decrypted(folder + "/" + check.segments[i], key, sequence_iv(static_cast<int64_t>(i))),
            read_file(plain + "/" + check.segments[i]))
            << check.segments[i];
    }
    EXPECT_EQ(keys.size(), 4u) << "every key a fresh one";
    EXPECT_NE(run.out.find("\n  encrypted: AES-128, 4 keys\n"), std::string::npos) << run.out;
    std::vector<std::string> expected = check.segments;
    for (int n : {0, 2, 4, 6}) expected.push_back("live-" + std::to_string(n) + ".key");
    expected.push_back("live.m3u8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder), expected);
    const Decoded frames = decode(folder + "/live.m3u8");
    EXPECT_EQ(frames.errors, "");
    EXPECT_EQ(frames.frames, decode(plain + "/live.m3u8").frames);
}

// A window of three sliding over rotated keys, read at every playlist the run writes: the first
// segment listed is always preceded by its key's tag, also once the segment that brought the key
// in has left, and a key server URI template names them. With --delete-segments a key goes with
// the last of its segment files.
TEST(ToolEncrypt, ASlidingWindowListsItsFirstSegmentsKey) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(12);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("EncryptWindow");
    const std::string playlist = folder + "/live.m3u8";
    Process tool =
        start_tool({"--realtime", "--encrypt-rotate", "2", "--list-size", "3", "--delete-segments",
                    "--encrypt-key-uri", "https://keys.example/cam/{n}.key?v=1", input, playlist},
                   folder + "-run");
    std::set<std::string> seen;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
        const std::string text = read_file(playlist);
        if (!text.empty() && seen.insert(text).second) {
            const PlaylistCheck check = check_playlist(text, false);
            ASSERT_EQ(check.error, "") << text;
            ASSERT_LE(check.segments.size(), 3u) << text;
            ASSERT_FALSE(check.key_tags.empty()) << text;
            EXPECT_EQ(check.key_tags.front(), 0u) << text;
            for (size_t k = 0; k < check.segments.size(); ++k) {
                const int number = std::atoi(check.segments[k].c_str() + 4);
                EXPECT_EQ(check.keys[k],
                          key_attributes("https://keys.example/cam/" +
                                             std::to_string(number / 2 * 2) + ".key?v=1",
                                         sequence_iv(number)))
                    << text;
            }
            ended = check.ended;
        }
        if (!ended && !process_running(tool)) ended = check_playlist(read_file(playlist)).ended;
        if (!ended) usleep(20000);
    }
    const ToolRun run = finish_process(tool, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GE(seen.size(), 3u) << "the window was seen sliding";
    const PlaylistCheck last = check_playlist(read_file(playlist));
    EXPECT_EQ(last.media_sequence, 9);
    // The segment files that went took their keys with them; those left keep theirs.
    std::set<std::string> keys_left;
    std::set<std::string> keys_needed;
    for (const std::string& name : folder_entries(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0) {
            keys_left.insert(name);
            EXPECT_EQ(read_file(folder + "/" + name).size(), 16u) << name;
        } else if (name != "live.m3u8") {
            keys_needed.insert(std::to_string(std::atoi(name.c_str() + 4) / 2 * 2) + ".key");
        }
    }
    EXPECT_FALSE(exists(folder + "/live0.ts"));
    EXPECT_EQ(keys_left, keys_needed);
}

// A live run whose key-info file an outside process rewrites: first to a key file that is too
// short (the run keeps its key and says so once), then to a new key and URI with an IV of its own,
// which the next segment takes. Every segment decodes through the playlist.
TEST(ToolEncrypt, TakesTheKeyInfoFileAsItIsRewrittenMidRun) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(12);
    ASSERT_NE(input, "");
    const std::string plain = plain_run(input, "EncryptRewritePlain");
    const std::string folder = fresh_folder("EncryptRewrite");
    const std::string keys = fresh_folder("EncryptRewriteKeys");
    const std::string playlist = folder + "/live.m3u8";
    const std::string key_a = key_bytes('a');
    const std::string key_b = key_bytes('b');
    const std::string info = keys + "/live.keyinfo";
    write_key(keys + "/a.key", key_a, 0600);
    write_key(keys + "/b.key", key_b, 0600);
    write_key(keys + "/short.key", "0123456789", 0600);
    write_key_info(info, "file:" + keys + "/a.key\n" + keys + "/a.key\n");
    Process tool = start_tool({"--realtime", "--encrypt", info, input, playlist}, folder + "-run");
    ASSERT_TRUE(wait_for_segments(playlist, 3, 60));
    write_key_info(info, "file:" + keys + "/short.key\n" + keys + "/short.key\n");
    const size_t listed = check_playlist(read_file(playlist), false).segments.size();
    ASSERT_TRUE(wait_for_segments(playlist, listed + 2, 60));
    const std::string iv_b = "00112233445566778899AABBCCDDEEFF";
    write_key_info(info, "file:" + keys + "/b.key\n" + keys + "/b.key\n" + iv_b + "\n");
    const ToolRun run = finish_process(tool, 90);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_of(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("short.key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("10 bytes, not 16; the segments go on with the key read before"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\n  encrypted: AES-128, 2 keys\n"), std::string::npos) << run.out;

    const PlaylistCheck check = check_playlist(read_file(playlist));
    ASSERT_EQ(check.error, "") << read_file(playlist);
    size_t first_b = check.segments.size();
    for (size_t i = 0; i < check.segments.size(); ++i) {
        const bool b = check.keys[i].find("/b.key") != std::string::npos;
        if (b && first_b == check.segments.size()) first_b = i;
        const std::string iv = b ? iv_b : sequence_iv(static_cast<int64_t>(i));
        EXPECT_EQ(check.keys[i], key_attributes("file:" + keys + (b ? "/b.key" : "/a.key"), iv))
            << i << " (the first segment of key b: " << first_b << ")";
        EXPECT_EQ(decrypted(folder + "/" + check.segments[i], b ? key_b : key_a, iv),
                  read_file(plain + "/" + check.segments[i]))
            << check.segments[i];
    }
    EXPECT_GE(first_b, listed + 2);
    EXPECT_LE(first_b + 2, check.segments.size()) << "key b came in while the run went on";
    // One tag for key b and its IV; one for each of key a's segments.
    std::vector<size_t> tagged;
    for (size_t i = 0; i <= first_b && i < check.segments.size(); ++i) tagged.push_back(i);
    EXPECT_EQ(check.key_tags, tagged);
    const Decoded frames = decode(playlist);
    EXPECT_EQ(frames.errors, "");
    EXPECT_EQ(frames.frames, decode(plain + "/live.m3u8").frames);
}

// Keys that cannot be used end the run before anything is written, in one line, exit 2.
TEST(ToolEncrypt, RefusesKeysItCannotUseInOneLine) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(6);
    ASSERT_NE(input, "");
    const std::string keys = fresh_folder("EncryptRefusedKeys");
    const std::string good_key = keys + "/good.key";
    write_key(good_key, key_bytes('g'), 0600);
    const std::string secret = std::string(10, 'S') + "\x01\x02\x03\x04\x05\x06";
    struct Case {
        const char* name;
        std::string key_info;  // the key-info file's text; "" for no file
        std::string key;       // the bytes of keys/case.key
        std::vector<std::string> options;
        std::string reason;
    };
    const std::string info = keys + "/case.keyinfo";
    const std::string case_key = keys + "/case.key";
    const std::vector<Case> cases = {
        {"a missing key file",
         "k.key\n" + keys + "/none.key\n",
         "",
         {"--encrypt", info},
         "none.key (from " + info + "): No such file or directory"},
        {"a short key file",
         "k.key\n" + case_key + "\n",
         secret.substr(0, 10),
         {"--encrypt", info},
         "case.key (from " + info + "): 10 bytes, not 16"},
        {"an empty key file",
         "k.key\n" + case_key + "\n",
         "",
         {"--encrypt", info},
         "0 bytes, not 16"},
        {"a long key file",
         "k.key\n" + case_key + "\n",
         secret + "\n",
         {"--encrypt", info},
         "longer than 16 bytes"},
        {"an IV that is not hex",
         "k.key\n" + good_key + "\n" + std::string(32, 'z') + "\n",
         "",
         {"--encrypt", info},
         "line 3: the IV is not 32 hex digits"},
        {"an IV that is short",
         "k.key\n" + good_key + "\n0x0102\n",
         "",
         {"--encrypt", info},
         "line 3: the IV is not 32 hex digits"},
        {"a URI with a quote", "k\".key\n" + good_key + "\n", "", {"--encrypt", info}, "line 1"},
        {"a key-info file of one line",
         "k.key\n",
         "",
         {"--encrypt", info},
         "needs the key's URI on line 1 and its file on line 2"},
        {"no key-info file",
         "",
         "",
         {"--encrypt", keys + "/none.keyinfo"},
         "none.keyinfo: No such file or directory"},
        {"a key URI without the key's number",
         "",
         "",
         {"--encrypt-rotate", "2", "--encrypt-key-uri", "https://keys.example/k.key"},
         "needs {n}"},
        {"a key URI whose number is not in its file's name",
         "",
         "",
         {"--encrypt-rotate", "2", "--encrypt-key-uri", "https://keys.example/{n}/k.key"},
         "needs {n}"},
        {"a key URI that names segments",
         "",
         "",
         {"--encrypt-rotate", "2", "--encrypt-key-uri", "live{n}.ts"},
         "named like segments"},
        {"--encrypt with --encrypt-rotate",
         "k.key\n" + good_key + "\n",
         "",
         {"--encrypt", info, "--encrypt-rotate", "2"},
         "exclude each other"},
        {"--encrypt-key-uri alone",
         "",
         "",
         {"--encrypt-key-uri", "{n}.key"},
         "needs --encrypt-rotate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(info.c_str());
        std::remove(case_key.c_str());
        if (!c.key_info.empty()) write_file(info, c.key_info);
        if (!c.key.empty() || c.key_info.find(case_key) != std::string::npos) {
            write_key(case_key, c.key, 0600);
        }
        const std::string folder = fresh_folder("EncryptRefused") + "/out";
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {input, folder + "/live.m3u8"});
        const ToolRun run = run_tool(args, folder + "-run");
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(lines_of(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(hex(secret.substr(0, 10))), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(secret.substr(0, 10)), std::string::npos) << run.err;
        EXPECT_FALSE(exists(folder)) << "nothing was written";
    }
}

// --continue goes on from an encrypted presentation: the entries it keeps keep their key tags as
// written, a rotating run adds its own keys, and a run without encryption after them lists its
// segments after METHOD=NONE; FFmpeg decodes the whole presentation.
TEST(ToolEncrypt, ContinuedRunsKeepTheEarlierKeys) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(4);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("EncryptContinue");
    const std::string keys = fresh_folder("EncryptContinueKeys");
    const std::string playlist = folder + "/live.m3u8";
    write_key(keys + "/a.key", key_bytes('c'), 0600);
    write_key_info(keys + "/a.keyinfo", "file:" + keys + "/a.key\n" + keys + "/a.key\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--encrypt", keys + "/a.keyinfo", "--list-size", "3"},
        {"--continue", "--encrypt-rotate", "3", "--list-size", "6"},
        {"--continue", "--list-size", "20"},
    };
    for (const auto& options : runs) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--quiet", input, playlist});
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const std::string text = read_file(playlist);
    const PlaylistCheck check = check_playlist(text);
    ASSERT_EQ(check.error, "") << text;
    // live2 and live3 of the first run, live4 to live7 of the second, live8 to live11 of the
    // third; the first run's tags as it wrote them.
    ASSERT_EQ(check.segments.size(), 10u) << text;
    EXPECT_EQ(check.segments.front(), "live2.ts");
    EXPECT_NE(text.find("#EXT-X-KEY:" + key_attributes("file:" + keys + "/a.key", sequence_iv(2)) +
                        "\n#EXTINF"),
              std::string::npos)
        << text;
    EXPECT_EQ(check.keys[2], key_attributes("live-4.key", sequence_iv(4)));
    EXPECT_EQ(check.keys[5], key_attributes("live-7.key", sequence_iv(7)));
    EXPECT_EQ(check.keys[6], "");
    EXPECT_NE(text.find("#EXT-X-KEY:METHOD=NONE\n#EXT-X-DISCONTINUITY\n"), std::string::npos)
        << text;
    const Decoded frames = decode(playlist);
    EXPECT_EQ(frames.errors, "");
    EXPECT_NE(frames.frames.find("video 250"), std::string::npos) << frames.frames;
}

}  // namespace
