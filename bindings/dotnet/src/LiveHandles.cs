using System.Threading;

namespace Vxhls
{
    // What one factory and its muxers hold of the library right now, counted as each native object
    // and GCHandle is made and released. The tests read it once the objects are gone, to see that
    // finalizers released everything once, and the factory last.
    internal sealed class LiveHandles
    {
        private int factories;
        private int muxers;
        private int streams;
        private int outOfOrder;
        private int underflows;

        internal int Factories { get { return Volatile.Read(ref factories); } }
        internal int Muxers { get { return Volatile.Read(ref muxers); } }
        // Streams opened and not yet closed: each holds a CustomIO and a GCHandle.
        internal int Streams { get { return Volatile.Read(ref streams); } }
        // Factory releases that came while one of its muxers was alive.
        internal int OutOfOrder { get { return Volatile.Read(ref outOfOrder); } }
        // Releases of something not held: a double release.
        internal int Underflows { get { return Volatile.Read(ref underflows); } }

        internal void FactoryMade() { Interlocked.Increment(ref factories); }
        internal void MuxerMade() { Interlocked.Increment(ref muxers); }
        internal void StreamOpened() { Interlocked.Increment(ref streams); }

        internal void FactoryReleased()
        {
            if (Muxers != 0) Interlocked.Increment(ref outOfOrder);
            Decrement(ref factories);
        }

        internal void MuxerReleased() { Decrement(ref muxers); }
        internal void StreamClosed() { Decrement(ref streams); }

        private void Decrement(ref int count)
        {
            if (Interlocked.Decrement(ref count) < 0) Interlocked.Increment(ref underflows);
        }
    }
}
