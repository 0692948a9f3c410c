using System;
using System.Linq;

namespace Vxhls.Tests
{
    // A full collection, with finalizers run, between every call and inside every open: a delegate,
    // stream or GCHandle that only native code still holds would be gone by the next callback.
    static class GcStressTest
    {
        const int VideoFrames = 3000; // 120 s at 25 frames per second, a key frame every second

        public static void Run()
        {
            var host = new RecordingHost();
            host.OnOpen = (name, kind) => Collect();
            var settings = new MuxerSettings { VideoCodec = VideoCodec.H264, TimeBaseNum = 1, TimeBaseDen = 25,
                                               Width = 64, Height = 48, HasAudio = true, AudioChannels = 2,
                                               AudioSampleRate = 48000, AudioBitRate = 64000 };
            byte[] audio = { 0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c, 0x00, 0x01, 0x02, 0x03 };
            LiveHandles handles;
            long audioFrames = 0;
            using (IoFactory factory = host.MakeFactory("stress/live.m3u8"))
            {
                handles = factory.Handles;
                Collect();
                using (var muxer = new HlsMuxer(factory, settings))
                {
                    for (long n = 0; n < VideoFrames; ++n)
                    {
                        Collect();
                        muxer.WriteVideo(WorkedExample.Payload, 0, WorkedExample.Payload.Length, n, n, 1, n % 25 == 0);
                        for (; audioFrames * 1024 * 25 <= (n + 1) * 48000; ++audioFrames)
                        {
                            Collect();
                            muxer.WriteAudio(audio, 0, audio.Length);
                        }
                    }
                    Collect();
                }
                Collect();
            }
            Check.NothingHeld(handles, true);
            string last = host.Playlists().Last();
            Check.True(last.EndsWith("#EXT-X-ENDLIST\n"), "the last playlist is closed");
            var segments = host.Streams.Where(s => s.Kind == IoKind.Segment).ToList();
            Check.Equal(VideoFrames / 25, segments.Count, "segments");
            foreach (var segment in segments)
            {
                byte[] bytes = segment.ToArray();
                Check.True(bytes.Length > 0 && bytes.Length % 188 == 0 && bytes[0] == 0x47,
                           segment.Name + " is whole MPEG-TS packets");
                Check.True(last.Contains("\n" + segment.Name.Substring("stress/".Length) + "\n"),
                           segment.Name + " is listed");
            }
            Check.Equal(host.Streams.Count, host.Closes.Count, "a close for every open");
        }

        static void Collect()
        {
            GC.KeepAlive(new byte[4096]); // something for the collector to move past
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
    }
}
