using System;
using System.IO;
using System.Linq;

namespace Vxhls.Tests
{
    // What the binding refuses or reports itself: a muxer the library does not make or whose
    // header fails (VxhlsException, nothing left held), and bad arguments, before the library.
    static class RefusalTest
    {
        sealed class Creation
        {
            public string Shows;
            public Func<string, IoKind, Stream> Open;
            public Action<MuxerSettings> Change;
            public string Message;
        }

        static readonly Creation[] Creations =
        {
            new Creation { Shows = "no Output stream", Open = (name, kind) => null,
                           Change = s => { }, Message = "made no muxer" },
            new Creation { Shows = "a channel count AAC cannot carry",
                           Change = s => { s.HasAudio = true; s.AudioChannels = 7; s.AudioSampleRate = 48000; },
                           Message = "made no muxer" },
            new Creation { Shows = "a time base of 0", Change = s => s.TimeBaseDen = 0, Message = "header" },
            new Creation { Shows = "a picture without width", Change = s => s.Width = 0, Message = "header" },
            new Creation { Shows = "no first segment", Open = (name, kind) => kind == IoKind.Segment ? null : new MemoryStream(),
                           Change = s => { }, Message = "header" },
        };

        public static void Run()
        {
            foreach (Creation test in Creations)
            {
                var host = new RecordingHost();
                using (var factory = new IoFactory(WorkedExample.Url, test.Open ?? host.Open, host.Closed))
                {
                    MuxerSettings settings = WorkedExample.Settings();
                    test.Change(settings);
                    var e = Check.Throws<VxhlsException>(() => new HlsMuxer(factory, settings), test.Shows);
                    Check.True(e.Message.Contains(test.Message), test.Shows + ": " + e.Message);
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
        }
    }
}
