/*
 * Holds the expected callbacks and playlists of one muxing run. The flat callback list is joined
 * from the step table, while the playlists come from their own list of durations, so a changed
 * split has to be entered in both.
 */
#include "worked_example.h"

#include "expected_playlist.h"

namespace vxhls_test {
namespace {
const char* const kOpenPlaylist = "open 3 live.m3u8";
const char* const kClosePlaylist = "close 3 live.m3u8 0.000000 0 0 0";
}  // namespace

const std::vector<WorkedExampleStep>& worked_example_steps() {
    // Ten ticks make a second: pts 0..13 is 14 frames, hence 1.400000. The splits fit limits
    // counted from the start: the key frame at 7 is short of 1 s, 14 passes it, 21 passes 2 s, 28
    // is short of 3 s and 35 passes it.
    static const std::vector<WorkedExampleStep> steps = {
        {WorkedExampleStep::kCreate, 0, {"open 0 live.m3u8", "open 2 live0.ts"}},
        {WorkedExampleStep::kPacket,
         14,
         {"close 2 live0.ts 1.400000 0 13 128", "open 2 live1.ts", kOpenPlaylist, kClosePlaylist}},
        {WorkedExampleStep::kPacket,
         21,
         {"close 2 live1.ts 0.700000 14 20 128", "open 2 live2.ts", kOpenPlaylist, kClosePlaylist}},
        {WorkedExampleStep::kPacket,
         35,
         {"close 2 live2.ts 1.400000 21 34 128", "open 2 live3.ts", kOpenPlaylist, kClosePlaylist}},
        {WorkedExampleStep::kRelease,
         0,
         {kOpenPlaylist, kClosePlaylist, "close 2 live3.ts 0.500000 35 39 128",
          "close 0 live.m3u8 0.000000 0 0 0"}},
    };
    return steps;
}

std::vector<std::string> worked_example_callbacks() {
    std::vector<std::string> lines;
    for (const WorkedExampleStep& step : worked_example_steps()) {
        lines.insert(lines.end(), step.lines.begin(), step.lines.end());
    }
    return lines;
}

std::vector<std::string> worked_example_playlists() {
    const std::vector<ExpectedEntry> entries = {{"1.400000", "live0.ts"},
                                                {"0.700000", "live1.ts"},
                                                {"1.400000", "live2.ts"},
                                                {"0.500000", "live3.ts"}};
    std::vector<std::string> texts;
    // One text for each playlist opening in the steps: 1, 2 and 3 entries at the splits, then all
    // 4 at the trailer, where alone the last argument is true.
    for (size_t listed = 1; listed <= entries.size(); ++listed) {
        const std::vector<ExpectedEntry> window(entries.begin(),
                                                entries.begin() + static_cast<long>(listed));
        texts.push_back(expected_playlist(1, 0, window, listed == entries.size()));
    }
    return texts;
}

}  // namespace vxhls_test
