// The binding's tests, run with Mono by scripts/test.d/45-dotnet:
//   mono Vxhls.Tests.exe C_OUTPUT_DIR
// where C_OUTPUT_DIR holds layouts.txt (from record_layouts) and worked-example/ (from
// worked_example_host). Prints one line per test and "N passed, M failed" last.
using System;
using System.Collections.Generic;
using System.Diagnostics;

namespace Vxhls.Tests
{
    static class TestRunner
    {
        static int Main(string[] args)
        {
            if (args.Length != 1)
            {
                Console.Error.WriteLine("usage: Vxhls.Tests C_OUTPUT_DIR");
                return 2;
            }
            CHost c = new CHost(args[0]);
            var tests = new List<KeyValuePair<string, Action>>
            {
                Test("records have the header's layout", () => LayoutTest.Run(c)),
                Test("worked example from byte[] at an offset matches the C host",
                     () => WorkedExampleTest.Run(c, WorkedExample.Feed.ByteArrayAtOffset)),
                Test("worked example from a pinned pointer matches the C host",
                     () => WorkedExampleTest.Run(c, WorkedExample.Feed.PinnedPointer)),
                Test("a collection forced between every call, for thousands of packets", GcStressTest.Run),
                Test("host code that throws, at each stage, is surfaced after the call", HostFailureTest.Run),
                Test("refusals: muxers not made (their cause named), bad arguments, packets without a frame", RefusalTest.Run),
                Test("overlapping calls on one muxer are refused", () => OverlappingCallsTest.Run(c)),
                Test("forgotten Dispose: finalizers release every handle once, the factory last",
                     FinalizerTest.Run),
                Test("Dispose in any order releases the factory after its muxers", FinalizerTest.RunDisposeOrder),
                Test("16 muxers on 16 threads share one factory", () => ThreadsTest.Run(c)),
            };
            int passed = 0, failed = 0;
            foreach (var test in tests)
            {
                Stopwatch clock = Stopwatch.StartNew();
                try
                {
                    test.Value();
                    ++passed;
                    Console.WriteLine("ok   {0} ({1:F1} s)", test.Key, clock.Elapsed.TotalSeconds);
                }
                catch (Exception e)
                {
                    ++failed;
                    Console.WriteLine("FAIL {0}: {1}", test.Key, e);
                }
            }
            Console.WriteLine("{0} passed, {1} failed", passed, failed);
            return failed == 0 ? 0 : 1;
        }

        static KeyValuePair<string, Action> Test(string name, Action body)
        {
            return new KeyValuePair<string, Action>(name, body);
        }
    }
}
