using System;

namespace Vxhls
{
    // The call of one muxer (its creation, a write or its release) that is running on this thread.
    // The library's callbacks carry no argument naming their muxer, but they run synchronously on
    // the thread inside that muxer's call; so what they catch goes to the call current on their
    // thread, and the call throws it when the library returns. Calls nest (a callback may drive
    // another muxer), so each restores the one it interrupted.
    internal sealed class MuxerCall
    {
        [ThreadStatic] private static MuxerCall current;

        private MuxerCall interrupted;
        private HostCallbackException first;

        // Segment streams opened during the call: none during creation means the header failed.
        internal int SegmentsOpened { get; private set; }

        // The kinds for which the host's open function gave no stream during the call, one bit each.
        private int refusedKinds;

        internal void Enter()
        {
            interrupted = current;
            current = this;
            first = null;
            SegmentsOpened = 0;
            refusedKinds = 0;
        }

        internal bool Refused(IoKind kind)
        {
            return (refusedKinds & (1 << ((int)kind & 3))) != 0;
        }

        // Gives what the callbacks caught during the call (the first failure, with the later ones),
        // or null: the caller throws it once it no longer holds the muxer.
        internal HostCallbackException Leave()
        {
            current = interrupted;
            interrupted = null;
            HostCallbackException failure = first;
            first = null;
            return failure;
        }

        internal bool HasFailures { get { return first != null; } }

        // A callback outside any call (a muxer released by its finalizer) has no caller to tell.
        internal static void Record(HostCallbackException failure)
        {
            MuxerCall call = current;
            if (call == null) return;
            if (call.first == null)
                call.first = failure;
            else
                call.first.AddLater(failure);
        }

        internal static void CountSegmentOpened()
        {
            if (current != null) ++current.SegmentsOpened;
        }

        internal static void NoteRefused(IoKind kind)
        {
            if (current != null) current.refusedKinds |= 1 << ((int)kind & 3);
        }
    }
}
