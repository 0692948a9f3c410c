using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Threading;

namespace Vxhls.Tests
{
    // 16 threads, each running the worked example 200 times, one muxer after another, all on one
    // factory: the factory's functions tell the threads apart by the thread they run on, as its
    // callbacks come on the thread inside the muxer's call. Every run gives the C host's callbacks
    // and bytes.
    static class ThreadsTest
    {
        const int Threads = 16;
        const int Runs = 200;

        public static void Run(CHost c)
        {
            var hosts = new ConcurrentDictionary<int, RecordingHost>();
            Func<RecordingHost> mine = () => hosts[Thread.CurrentThread.ManagedThreadId];
            var failures = new ConcurrentQueue<Exception>();
            using (var factory = new IoFactory(WorkedExample.Url, (name, kind) => mine().Open(name, kind),
                                               closed => mine().Closed(closed)))
            {
                var start = new Barrier(Threads);
                var threads = new List<Thread>();
                for (int t = 0; t < Threads; ++t)
                {
                    var thread = new Thread(() =>
                    {
                        try
                        {
                            start.SignalAndWait();
                            for (int run = 0; run < Runs; ++run)
                            {
                                var host = new RecordingHost();
                                hosts[Thread.CurrentThread.ManagedThreadId] = host;
                                WorkedExample.Run(factory, run % 2 == 0 ? WorkedExample.Feed.ByteArrayAtOffset
                                                                        : WorkedExample.Feed.PinnedPointer);
                                c.CheckSameAsWorkedExample(host);
                            }
                        }
                        catch (Exception e)
                        {
                            failures.Enqueue(e);
                        }
                    });
                    threads.Add(thread);
                    thread.Start();
                }
                foreach (Thread thread in threads) thread.Join();
                Exception first;
                if (failures.TryDequeue(out first))
                    throw new CheckFailed(string.Format("{0} threads failed, the first: {1}", failures.Count + 1, first));
                Check.NothingHeld(factory.Handles, false);
            }
        }
    }
}
