// Segments a raw H.264 stream (Annex B, no B-frames) at a given frame rate, with an optional ADTS
// AAC stream, into an HLS presentation:
//   Segment VIDEO.h264 FPS OUT/live.m3u8 [AUDIO.aac]
// writes OUT/live.m3u8, OUT/live0.ts, OUT/live1.ts, ... (the folder must exist).
using System;
using System.Collections.Generic;
using System.IO;
using Vxhls;

static class Segment
{
    static int Main(string[] args)
    {
        if (args.Length < 3 || args.Length > 4)
        {
            Console.Error.WriteLine("usage: Segment VIDEO.h264 FPS OUT.m3u8 [AUDIO.aac]");
            return 2;
        }
        byte[] video = File.ReadAllBytes(args[0]);
        byte[] audio = args.Length == 4 ? File.ReadAllBytes(args[3]) : null;
        int fps = int.Parse(args[1]);
        var settings = new MuxerSettings { VideoCodec = VideoCodec.H264, TimeBaseNum = 1, TimeBaseDen = fps,
                                           Width = 1280, Height = 720 }; // the size is not in the segments
        if (audio != null)
        {
            settings.HasAudio = true;
            settings.AudioSampleRate = new[] { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                               16000, 12000, 11025, 8000, 7350 }[(audio[2] >> 2) & 15];
            int configuration = ((audio[2] & 1) << 2) | (audio[3] >> 6);
            settings.AudioChannels = configuration == 7 ? 8 : configuration; // 7 is 7.1
            settings.AudioBitRate = 128000;
        }
        using (var factory = new IoFactory(args[2], OpenStream, PlaylistInPlace))
        using (var muxer = new HlsMuxer(factory, settings))
        {
            int at = 0, audioAt = 0;
            long frames = 0, audioFrames = 0;
            while (at < video.Length)
            {
                int end = NextAccessUnit(video, at);
                bool key = false;
                for (int i = at; i + 3 < end; ++i)
                    key |= video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && (video[i + 3] & 31) == 5;
                muxer.WriteVideo(video, at, end - at, frames, frames, 1, key);
                at = end;
                ++frames;
                // Audio up to the next video frame's time: frame k starts at k * 1024 samples.
                while (audio != null && audioAt + 7 <= audio.Length &&
                       audioFrames * 1024 * fps <= frames * settings.AudioSampleRate)
                {
                    int header = (audio[audioAt + 1] & 1) != 0 ? 7 : 9;
                    int length = ((audio[audioAt + 3] & 3) << 11) | (audio[audioAt + 4] << 3) | (audio[audioAt + 5] >> 5);
                    muxer.WriteAudio(audio, audioAt + header, length - header);
                    audioAt += length;
                    ++audioFrames;
                }
            }
            Console.WriteLine("{0} video and {1} audio frames", frames, audioFrames);
        }
        return 0;
    }

    // An access unit ends before an access unit delimiter or parameter set that follows a slice, or
    // before a slice that starts a new picture (first_mb_in_slice 0: the header's first bit is 1).
    static int NextAccessUnit(byte[] v, int at)
    {
        bool sliceSeen = false;
        for (int i = at; i + 4 < v.Length; ++i)
        {
            if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1) continue;
            int start = i > at && v[i - 1] == 0 ? i - 1 : i, type = v[i + 3] & 31;
            bool slice = type == 1 || type == 5;
            if (sliceSeen && start > at && ((type >= 6 && type <= 9) || (slice && (v[i + 4] & 0x80) != 0)))
                return start;
            sliceSeen |= slice;
        }
        return v.Length;
    }

    // Segments are written under the names the library gives; each playlist writing goes to a
    // temporary file that then replaces the playlist, so a server never hands out half of one.
    static Stream OpenStream(string name, IoKind kind)
    {
        if (kind == IoKind.Output) return Stream.Null; // the library writes nothing into it
        return File.Create(kind == IoKind.Playlist ? name + ".tmp" : name);
    }

    static void PlaylistInPlace(StreamClosed closed)
    {
        if (closed.Kind != IoKind.Playlist) return;
        if (File.Exists(closed.Name))
            File.Replace(closed.Name + ".tmp", closed.Name, null);
        else
            File.Move(closed.Name + ".tmp", closed.Name);
    }
}
