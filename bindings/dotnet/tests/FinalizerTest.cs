using System;
using System.Linq;
using System.Threading;

namespace Vxhls.Tests
{
    static class FinalizerTest
    {
        // Three muxers on one factory, none disposed, made on a thread that then ends (so that no
        // stale stack slot keeps them). The finalizers finish every muxer (its final playlist and
        // its closes come on the finalizer thread), release each handle once, and the factory last.
        public static void Run()
        {
            var host = new RecordingHost();
            LiveHandles handles = null;
            var thread = new Thread(() =>
            {
                var factory = host.MakeFactory(WorkedExample.Url);
                handles = factory.Handles;
                for (int i = 0; i < 3; ++i)
                {
                    var muxer = new HlsMuxer(factory, WorkedExample.Settings());
                    for (long pts = 0; pts < 20; ++pts)
                        muxer.WriteVideo(WorkedExample.Payload, 0, 8, pts, pts, 1, pts % 7 == 0);
                }
            });
            thread.Start();
            thread.Join();
            Check.Equal(3, handles.Muxers, "muxers before the collection");
            for (int i = 0; i < 3 && (handles.Factories != 0 || handles.Muxers != 0); ++i)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            Check.NothingHeld(handles, true);
            Check.Equal(3, host.Events.Count(e => e == "close 0 live.m3u8 0.000000 0 0 0"), "Output closes");
            Check.Equal(3, host.Playlists().Count(p => p.EndsWith("#EXT-X-ENDLIST\n")), "final playlists");
            Check.Equal(host.Streams.Count, host.Closes.Count, "a close for every open");
        }

        // The factory disposed first: the native factory waits for its last muxer. Second Disposes
        // do nothing, and a disposed muxer or factory refuses to be used.
        public static void RunDisposeOrder()
        {
            var host = new RecordingHost();
            IoFactory factory = host.MakeFactory(WorkedExample.Url);
            var first = new HlsMuxer(factory, WorkedExample.Settings());
            var second = new HlsMuxer(factory, WorkedExample.Settings());
            factory.Dispose();
            Check.Throws<ObjectDisposedException>(() => new HlsMuxer(factory, WorkedExample.Settings()),
                                                  "a muxer on a disposed factory");
            Check.Equal(1, factory.Handles.Factories, "native factory held by its muxers");
            first.Dispose();
            Check.Equal(1, factory.Handles.Factories, "native factory held by the second muxer");
            second.WriteVideo(WorkedExample.Payload, 0, 8, 0, 0, 1, true);
            second.Dispose();
            Check.NothingHeld(factory.Handles, true);
            first.Dispose();
            second.Dispose();
            factory.Dispose();
            Check.NothingHeld(factory.Handles, true);
            Check.Throws<ObjectDisposedException>(() => second.WriteVideo(WorkedExample.Payload, 0, 8, 1, 1, 1, false),
                                                  "a write after Dispose");
        }
    }
}
