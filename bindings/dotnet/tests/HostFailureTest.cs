using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Vxhls.Tests
{
    // Host code throwing inside each kind of callback, during the worked example: the exception
    // comes out of the call during which it was thrown (creation is call 0, the packet of pts p is
    // call p + 1, Dispose call 41) as a HostCallbackException naming the stream and stage, with
    // the host's exception inside; the run goes on, and every stream and handle is released.
    static class HostFailureTest
    {
        sealed class Case
        {
            public string Shows;
            public HostCallbackStage Stage;
            public IoKind Kind;
            public string Name;
            public int Call;
            public Action<RecordingHost> Then = host => { };
        }

        const int Dispose = 41;

        static readonly Case[] Cases =
        {
            new Case { Shows = "no Output stream: no muxer", Stage = HostCallbackStage.Open,
                       Kind = IoKind.Output, Name = "live.m3u8", Call = 0,
                       Then = host => Check.Equal(1, host.Events.Count, "callbacks after the refused Output") },
            new Case { Shows = "no first segment: the muxer is released at once", Stage = HostCallbackStage.Open,
                       Kind = IoKind.Segment, Name = "live0.ts", Call = 0,
                       Then = host => Check.Equal("close 0 live.m3u8 0.000000 0 0 0", host.Events.Last(), "last callback") },
            new Case { Shows = "a segment not opened at a split is opened at the next key frame",
                       Stage = HostCallbackStage.Open, Kind = IoKind.Segment, Name = "live2.ts", Call = 22,
                       Then = host => CheckListed(host, "live0.ts live1.ts live2.ts live3.ts") },
            new Case { Shows = "a playlist not written at a split is written whole at the next",
                       Stage = HostCallbackStage.Open, Kind = IoKind.Playlist, Name = "live.m3u8", Call = 15,
                       Then = host => CheckListed(host, "live0.ts live1.ts live2.ts live3.ts") },
            new Case { Shows = "a segment whose write threw is not listed", Stage = HostCallbackStage.Write,
                       Kind = IoKind.Segment, Name = "live1.ts", Call = 15,
                       Then = host => { CheckListed(host, "live0.ts live2.ts live3.ts");
                                        CheckFailed(host, "live1.ts"); } },
            new Case { Shows = "a playlist whose write threw", Stage = HostCallbackStage.Write,
                       Kind = IoKind.Playlist, Name = "live.m3u8", Call = 15,
                       Then = host => CheckListed(host, "live0.ts live1.ts live2.ts live3.ts") },
            new Case { Shows = "a segment whose Dispose threw still closes", Stage = HostCallbackStage.Dispose,
                       Kind = IoKind.Segment, Name = "live3.ts", Call = Dispose,
                       Then = host => CheckFailed(host, "live3.ts") },
            new Case { Shows = "a close notification that threw", Stage = HostCallbackStage.Closed,
                       Kind = IoKind.Segment, Name = "live0.ts", Call = 15,
                       Then = host => CheckListed(host, "live0.ts live1.ts live2.ts live3.ts") },
            new Case { Shows = "the Output's close notification, the muxer's last callback",
                       Stage = HostCallbackStage.Closed, Kind = IoKind.Output, Name = "live.m3u8", Call = Dispose },
        };

        public static void Run()
        {
            foreach (Case test in Cases)
            {
                try
                {
                    RunCase(test);
                }
                catch (CheckFailed e)
                {
                    throw new CheckFailed(test.Shows + ": " + e.Message);
                }
            }
            ReadOnlyStreamIsRefused();
        }

        static void RunCase(Case test)
        {
            var host = new RecordingHost { FaultStage = test.Stage, FaultKind = test.Kind, FaultName = test.Name };
            var caught = new List<KeyValuePair<int, HostCallbackException>>();
            LiveHandles handles;
            using (IoFactory factory = host.MakeFactory(WorkedExample.Url))
            {
                handles = factory.Handles;
                int call = 0;
                WorkedExample.Run(factory, WorkedExample.Feed.ByteArrayAtOffset, body =>
                {
                    try
                    {
                        body();
                    }
                    catch (HostCallbackException e)
                    {
                        caught.Add(new KeyValuePair<int, HostCallbackException>(call, e));
                    }
                    ++call;
                });
            }
            Check.Equal(1, caught.Count, "host exceptions surfaced");
            HostCallbackException failure = caught[0].Value;
            Check.Equal(test.Call, caught[0].Key, "the call that threw");
            Check.Equal(test.Stage, failure.Stage, "stage");
            Check.Equal(test.Kind, failure.Kind, "kind");
            Check.Equal(test.Name, failure.StreamName, "stream");
            Check.True(failure.InnerException is IOException && failure.InnerException.Message.StartsWith("injected"),
                       "the host's own exception inside: " + failure.InnerException);
            Check.Equal(0, failure.LaterFailures.Count, "later failures");
            Check.True(host.Streams.All(s => s.Disposed), "every stream disposed");
            Check.NothingHeld(handles, true);
            test.Then(host);
        }

        // A stream that cannot be written is not handed to the library.
        static void ReadOnlyStreamIsRefused()
        {
            var host = new RecordingHost();
            var opens = 0;
            using (var factory = new IoFactory(WorkedExample.Url, (name, kind) =>
                   kind == IoKind.Segment && opens++ == 0 ? new MemoryStream(new byte[0], false) : host.Open(name, kind),
                   host.Closed))
            {
                var e = Check.Throws<HostCallbackException>(() => new HlsMuxer(factory, WorkedExample.Settings()),
                                                            "a read-only first segment");
                Check.True(e.Stage == HostCallbackStage.Open && e.InnerException is NotSupportedException,
                           "refused at open: " + e);
                Check.NothingHeld(factory.Handles, false);
            }
        }

        static void CheckListed(RecordingHost host, string names)
        {
            string last = host.Playlists().Last();
            var listed = last.Split('\n').Where(l => l.EndsWith(".ts"));
            Check.Equal(names, string.Join(" ", listed), "segments in the last playlist");
            Check.True(last.EndsWith("#EXT-X-ENDLIST\n"), "the last playlist is closed");
        }

        static void CheckFailed(RecordingHost host, string name)
        {
            Check.True(host.Closes.Single(c => c.Name == name).Failed, name + " closed as failed");
            Check.True(host.Closes.Where(c => c.Name != name).All(c => !c.Failed), "no other stream failed");
        }
    }
}
