// The order in which the tool hands packets to the library, and the audio it adds or leaves out.
//
// The library stamps audio itself: the first frame with the pts of the latest video packet written
// (leaving out a reference frame decoded ahead of the B-frames shown before it), each later one
// 1024 samples on. So the audio the tool writes must be one unbroken run of frames that starts at
// the video's start, and each frame must follow the video of its time. The interleaver holds
// video packets for a short while, lays the source's audio frames on a grid of
// 1024-sample slots by their real timestamps, and releases video in decode order with, after each
// video packet, the audio slots up to the latest presentation time released: a slot with no source
// frame (a gap, or the time before audio that starts late) gets a silent frame, and a source frame
// that falls on a slot already filled is dropped. While the video stalls and the audio goes on,
// the audio goes out a hold behind the newest, and the audio of the time before the returning
// video goes first, so that the library writes it through the stall.
//
// Source clocks jump (joined recordings, a restarted encoder). The interleaver follows the video's
// jumps as the library does, mapping each stretch of timestamps onto one continuous timeline, and
// places audio on that timeline by the stretch of video it belongs to. The timestamps handed on are
// the source's own: only the order changes.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vxhls_segment {

class Interleaver {
public:
    struct Settings {
        AVRational video_time_base{1, 1};
        AVRational audio_time_base{1, 1};
        bool has_audio = false;
        int32_t sample_rate = 0;
        std::vector<uint8_t> silent_frame;  // a raw AAC frame; empty: gaps stay gaps
    };

    struct Counts {
        uint64_t discontinuities = 0;         // jumps in the video's clock
        uint64_t silent_frames = 0;           // written where the source had no audio
        uint64_t overlapping_frames = 0;      // source audio dropped: its slot was filled already
        uint64_t frames_before_video = 0;     // source audio from before the video's start
        uint64_t video_before_key_frame = 0;  // video before the first key frame, not written
        // Audio handed on while the video stalled, past the stall the library writes audio
        // through (VXHLS_VIDEO_STALL_AUDIO_SECONDS), which it leaves out.
        int64_t audio_left_out_in_stalls_us = 0;

        // The counts of several readers' interleavers, one after another.
        Counts& operator+=(const Counts& more) {
            discontinuities += more.discontinuities;
            silent_frames += more.silent_frames;
            overlapping_frames += more.overlapping_frames;
            frames_before_video += more.frames_before_video;
            video_before_key_frame += more.video_before_key_frame;
            audio_left_out_in_stalls_us += more.audio_left_out_in_stalls_us;
            return *this;
        }
    };

    explicit Interleaver(Settings settings);
    ~Interleaver();
    Interleaver(const Interleaver&) = delete;
    Interleaver& operator=(const Interleaver&) = delete;

    // Takes a video packet in decode order, with a dts. Takes ownership.
    void push_video(AVPacket* packet);
    // Takes an audio frame (raw AAC, one 1024-sample frame). Takes ownership.
    void push_audio(AVPacket* packet);
    // The input has ended: everything held may go.
    void finish();
    // A stop signal ends the input: the presentation ends where its audio and video end together.
    // Held video goes as far as the audio reaches (the rest is left out rather than given
    // made-up audio), and the audio up to the end of the last frame shown, within half an audio
    // frame; the audio past it is left out.
    void stop();

    // The next packet to write, or nullptr while none is ready. The caller owns it; *video says
    // which stream it is, *silent whether the interleaver made it.
    AVPacket* pop(bool* video, bool* silent);

    const Counts& counts() const { return counts_; }

private:
    struct Held {
        AVPacket* packet;
        int64_t pts_us;  // on the continuous timeline
        int64_t dts_us;
    };
    struct Epoch {  // one stretch of the video's source clock
        int64_t first_us;
        int64_t last_us;
        int64_t offset_us;  // source + offset = continuous timeline
        uint64_t id;
    };
    struct Audio {
        AVPacket* packet;
        int64_t source_us;  // AV_NOPTS_VALUE: none
        int64_t time_us;    // on the continuous timeline once placed; until then the newest
                            // video dts when it came, for how long it has waited
    };
    struct Ready {
        AVPacket* packet;
        bool video;
        bool silent;
    };

    int64_t frame_us() const;
    int64_t slot_time(uint64_t slot) const;
    void note_video_time(int64_t pts_us, int64_t dts_us, int64_t duration_us);
    void place_held_audio(bool forced);
    bool place_audio(Audio& audio, bool forced);
    void release_video(bool at_end);
    void release_front(bool sure);
    int64_t held_duration_us(const Held& held) const;
    void emit_audio_until(int64_t until_us, bool sure);
    void emit_silence();
    void push_ready_audio(AVPacket* packet, bool silent);

    Settings settings_;
    AVBufferRef* silence_ = nullptr;
    Counts counts_;

    std::deque<Held> video_;
    std::deque<Audio> unplaced_;  // audio whose place on the timeline is not known yet
    std::deque<Audio> placed_;    // in order, waiting for their slot
    std::deque<Ready> ready_;

    // The video clock.
    std::vector<Epoch> epochs_;  // the latest few
    int64_t last_source_dts_us_ = AV_NOPTS_VALUE;
    int64_t last_dts_us_ = AV_NOPTS_VALUE;  // on the timeline
    int64_t last_interval_us_ = 0;
    int64_t newest_dts_us_ = AV_NOPTS_VALUE;
    int64_t released_pts_us_ = AV_NOPTS_VALUE;  // the latest presentation time released
    int64_t released_end_us_ = AV_NOPTS_VALUE;  // where the video released so far ends
    bool video_released_ = false;
    int64_t hold_us_;

    // The audio: where the last source frame went, and the slot grid.
    bool audio_mapped_ = false;
    int64_t last_audio_source_us_ = 0;
    int64_t last_audio_time_us_ = 0;
    uint64_t last_audio_epoch_ = 0;
    bool grid_anchored_ = false;
    int64_t grid_anchor_us_ = 0;
    int64_t first_video_pts_us_ = 0;  // where the library starts its audio: the grid's slot 0
    uint64_t next_slot_ = 0;
    int64_t last_real_slot_end_us_ = AV_NOPTS_VALUE;
    int64_t newest_audio_us_ = AV_NOPTS_VALUE;
    bool finished_ = false;
    int64_t audio_since_video_ = 0;  // audio frames handed on since the last video packet
};

}  // namespace vxhls_segment
