using System;
using System.IO;
using System.Linq;

namespace Vxhls.Tests
{
    // What the binding refuses or reports itself: a muxer the library does not make or whose
    // header fails (VxhlsException naming the cause, nothing left held), and bad arguments, before
    // the library. Then what the library refuses: video packets that hold no frame change nothing.
    static class RefusalTest
    {
        sealed class Creation
        {
            public string Shows;
            public string Url = WorkedExample.Url;
            public Func<string, IoKind, Stream> Open;
            public Action<MuxerSettings> Change;
            public string[] Causes;
        }

        // Every cause a message can name; each message names its own and no other.
        static readonly string[] AllCauses =
        {
            "Output stream", "channel count", "time base", "picture size", "sample rate",
            "segment names longer", "line break", "first segment", "no memory",
        };

        static readonly Creation[] Creations =
        {
            new Creation { Shows = "no Output stream", Open = (name, kind) => null,
                           Change = s => { }, Causes = new[] { "no stream for the Output stream" } },
            new Creation { Shows = "a channel count AAC cannot carry",
                           Change = s => { s.HasAudio = true; s.AudioChannels = 7; s.AudioSampleRate = 48000; },
                           Causes = new[] { "channel count of 7" } },
            new Creation { Shows = "a time base of 0", Change = s => s.TimeBaseDen = 0, Causes = new[] { "time base 1/0" } },
            new Creation { Shows = "a picture without width", Change = s => s.Width = 0,
                           Causes = new[] { "picture size 0x48" } },
            new Creation { Shows = "a sample rate of 0",
                           Change = s => { s.HasAudio = true; s.AudioChannels = 2; s.AudioSampleRate = 0; },
                           Causes = new[] { "sample rate 0 " } },
            new Creation { Shows = "a negative sample rate",
                           Change = s => { s.HasAudio = true; s.AudioChannels = 1; s.AudioSampleRate = -44100; },
                           Causes = new[] { "sample rate -44100" } },
            new Creation { Shows = "a time base and a size at once",
                           Change = s => { s.TimeBaseNum = -1; s.Height = -48; },
                           Causes = new[] { "time base -1/10", "picture size 64x-48" } },
            new Creation { Shows = "segment names longer than a playlist entry keeps",
                           Url = "cam/" + new string('n', 1010) + ".m3u8", Change = s => { },
                           Causes = new[] { "segment names longer" } },
            new Creation { Shows = "a line break in the playlist's name", Url = "cam/li\nve.m3u8",
                           Change = s => { }, Causes = new[] { "line break" } },
            new Creation { Shows = "no first segment", Open = (name, kind) => kind == IoKind.Segment ? null : new MemoryStream(),
                           Change = s => { }, Causes = new[] { "no stream for the first segment" } },
        };

        public static void Run()
        {
            foreach (Creation test in Creations)
            {
                var host = new RecordingHost();
                using (var factory = new IoFactory(test.Url, test.Open ?? host.Open, host.Closed))
                {
                    MuxerSettings settings = WorkedExample.Settings();
                    test.Change(settings);
                    var e = Check.Throws<VxhlsException>(() => new HlsMuxer(factory, settings), test.Shows);
                    foreach (string cause in test.Causes)
                        Check.True(e.Message.Contains(cause), test.Shows + ": " + e.Message);
                    foreach (string other in AllCauses.Where(c => !test.Causes.Any(own => own.Contains(c))))
                        Check.True(!e.Message.Contains(other), test.Shows + " names " + other + ": " + e.Message);
                    Check.NothingHeld(factory.Handles, false);
                }
            }

            var recorder = new RecordingHost();
            using (IoFactory factory = recorder.MakeFactory(WorkedExample.Url))
            using (var muxer = new HlsMuxer(factory, WorkedExample.Settings()))
            {
                byte[] frame = WorkedExample.Payload;
                Check.Throws<ArgumentNullException>(() => muxer.WriteVideo(null, 0, 0, 0, 0, 1, true), "no array");
                Check.Throws<ArgumentOutOfRangeException>(() => muxer.WriteVideo(frame, 1, 8, 0, 0, 1, true),
                                                          "a count past the end");
                Check.Throws<ArgumentOutOfRangeException>(() => muxer.WriteVideo(frame, -1, 1, 0, 0, 1, true),
                                                          "a negative offset");
                Check.Throws<ArgumentNullException>(() => muxer.WriteVideo(IntPtr.Zero, 8, 0, 0, 1, true),
                                                    "a null pointer with a size");
                Check.Throws<InvalidOperationException>(() => muxer.WriteAudio(frame, 0, 8), "audio without audio");
                muxer.WriteVideo(frame, 0, frame.Length, 0, 0, 1, true);
            }
            string playlist = recorder.Playlists().Last();
            Check.True(playlist.EndsWith("\nlive0.ts\n#EXT-X-ENDLIST\n"), "the muxer goes on after the refusals: " + playlist);

            PacketsWithoutAFrame();
        }

        // In 1/10 s: a packet without a frame flagged key comes first, then frames from 0.5 s (a
        // key frame at 0.5 and 1.5 s); more such packets, flagged key at 50 s, come after 0.9 s.
        // The library refuses them all ("err write video frame" on standard error): the grid and
        // segment 0 start at the first frame, nothing splits at 50 s, and the frames after keep
        // their timestamps, as the close notifications show.
        static void PacketsWithoutAFrame()
        {
            byte[] frame = WorkedExample.Payload;
            byte[] startCodeAlone = { 0, 0, 1 };
            byte[] noStartCode = { 0x65, 0x88, 0x84, 0x00, 0x10, 0x20 };
            var recorder = new RecordingHost();
            using (IoFactory factory = recorder.MakeFactory(WorkedExample.Url))
            using (var muxer = new HlsMuxer(factory, WorkedExample.Settings()))
            {
                muxer.WriteVideo(noStartCode, 0, noStartCode.Length, 0, 0, 1, true);
                for (long pts = 5; pts < 10; ++pts) muxer.WriteVideo(frame, 0, frame.Length, pts, pts, 1, pts == 5);
                muxer.WriteVideo(frame, 0, 0, 500, 500, 1, true);
                muxer.WriteVideo(IntPtr.Zero, 0, 500, 500, 1, true);
                muxer.WriteVideo(startCodeAlone, 0, startCodeAlone.Length, 500, 500, 1, true);
                for (long pts = 10; pts < 20; ++pts) muxer.WriteVideo(frame, 0, frame.Length, pts, pts, 1, pts == 15);
            }
            StreamClosed[] segments = recorder.Closes.Where(c => c.Kind == IoKind.Segment).ToArray();
            Check.Equal(2, segments.Length, "segments");
            Check.Equal(1.0, segments[0].Duration, "segment 0's duration");
            Check.Equal(5L, segments[0].FirstPts, "segment 0's first pts");
            Check.Equal(14L, segments[0].LastPts, "segment 0's last pts");
            Check.Equal(15L, segments[1].FirstPts, "segment 1's first pts");
            Check.Equal(19L, segments[1].LastPts, "segment 1's last pts");
        }
    }
}
