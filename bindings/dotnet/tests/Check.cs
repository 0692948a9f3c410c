using System;
using System.Collections.Generic;

namespace Vxhls.Tests
{
    sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    static class Check
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
        }

        public static void Lines(IList<string> expected, IList<string> actual, string what)
        {
            for (int i = 0; i < Math.Max(expected.Count, actual.Count); ++i)
            {
                string want = i < expected.Count ? expected[i] : "(none)";
                string got = i < actual.Count ? actual[i] : "(none)";
                if (want != got)
                    throw new CheckFailed(string.Format("{0}, line {1}: expected \"{2}\", got \"{3}\"", what, i, want, got));
            }
        }

        public static T Throws<T>(Action call, string what) where T : Exception
        {
            try
            {
                call();
            }
            catch (T e)
            {
                return e;
            }
            throw new CheckFailed(what + ": no " + typeof(T).Name);
        }

        // The factory's muxers and streams are all released, each once, the factory after its muxers.
        internal static void NothingHeld(LiveHandles handles, bool factoryReleased)
        {
            Equal(factoryReleased ? 0 : 1, handles.Factories, "live factories");
            Equal(0, handles.Muxers, "live muxers");
            Equal(0, handles.Streams, "streams not closed (CustomIO and GCHandle held)");
            Equal(0, handles.OutOfOrder, "factory releases before their muxers'");
            Equal(0, handles.Underflows, "double releases");
        }
    }
}
