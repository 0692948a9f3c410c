using System;
using System.Threading;

namespace Vxhls.Tests
{
    // A muxer takes one call at a time. A call from inside its own callback, and calls from another
    // thread while it is inside the library, are refused before they reach it, and the refused
    // calls change nothing: the run still gives the C host's callbacks and bytes.
    static class OverlappingCallsTest
    {
        public static void Run(CHost c)
        {
            FromItsOwnCallback();
            FromAnotherThread(c);
        }

        static void FromItsOwnCallback()
        {
            var host = new RecordingHost();
            HlsMuxer muxer = null;
            bool nested = false;
            host.OnOpen = (name, kind) =>
            {
                if (name != "live1.ts" || nested) return;
                nested = true;
                muxer.WriteVideo(WorkedExample.Payload, 0, 8, 100, 100, 1, true);
            };
            using (IoFactory factory = host.MakeFactory(WorkedExample.Url))
            {
                HostCallbackException failure = null;
                WorkedExample.Run(factory, WorkedExample.Feed.ByteArrayAtOffset, call =>
                {
                    try
                    {
                        call();
                    }
                    catch (HostCallbackException e)
                    {
                        Check.True(failure == null, "one refusal");
                        failure = e;
                    }
                }, made => muxer = made);
                Check.True(failure != null && failure.StreamName == "live1.ts" &&
                           failure.InnerException is InvalidOperationException,
                           "the nested call was refused: " + failure);
            }
        }

        static void FromAnotherThread(CHost c)
        {
            var host = new RecordingHost();
            HlsMuxer muxer = null;
            var inside = new ManualResetEventSlim();
            var goOn = new ManualResetEventSlim();
            host.OnOpen = (name, kind) =>
            {
                if (name != "live1.ts") return;
                inside.Set();
                goOn.Wait();
            };
            using (IoFactory factory = host.MakeFactory(WorkedExample.Url))
            {
                Exception fromWorker = null;
                var worker = new Thread(() =>
                {
                    try
                    {
                        WorkedExample.Run(factory, WorkedExample.Feed.ByteArrayAtOffset, call => call(),
                                          made => muxer = made);
                    }
                    catch (Exception e)
                    {
                        fromWorker = e;
                    }
                });
                worker.Start();
                inside.Wait();
                try
                {
                    Check.Throws<InvalidOperationException>(
                        () => muxer.WriteVideo(WorkedExample.Payload, 0, 8, 100, 100, 1, true), "a write");
                    Check.Throws<InvalidOperationException>(
                        () => muxer.WriteAudio(IntPtr.Zero, 0), "an audio write");
                    Check.Throws<InvalidOperationException>(muxer.Dispose, "a Dispose");
                }
                finally
                {
                    goOn.Set();
                    worker.Join();
                }
                Check.True(fromWorker == null, "the worker's run: " + fromWorker);
                c.CheckSameAsWorkedExample(host);
            }
        }
    }
}
