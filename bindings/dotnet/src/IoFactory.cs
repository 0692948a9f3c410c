using System;
using System.IO;
using System.Threading;

namespace Vxhls
{
    // The playlist name and the host's two functions, shared by any number of muxers (also on
    // different threads). `open` gives a writable Stream for a name and kind, or null to refuse it;
    // the binding disposes it when the library closes it, then calls `closed`. Both run on the
    // thread inside the muxer's call; what they throw comes out of that call (HostCallbackException).
    //
    // Dispose may come before the muxers' own: the native factory is released after the last muxer
    // that uses it. A factory or muxer never disposed is released by its finalizer, in the same
    // order. The two functions should not hold the factory or its muxers themselves: the binding
    // keeps them reachable until the native factory is gone, and so would keep those alive.
    public sealed class IoFactory : IDisposable
    {
        private int disposed;

        public IoFactory(string url, Func<string, IoKind, Stream> open, Action<StreamClosed> closed = null)
        {
            if (url == null) throw new ArgumentNullException("url");
            if (open == null) throw new ArgumentNullException("open");
            if (IntPtr.Size != 8)
                throw new PlatformNotSupportedException(
                    "vxhls needs a 64-bit process: its records are laid out for 8-byte pointers");
            Url = url;
            Handles = new LiveHandles();
            Handle = FactoryHandle.Create(url, new HostCallbacks(open, closed, Handles), Handles);
        }

        // The playlist name: "out/live.m3u8" gives segments "out/live0.ts", "out/live1.ts", ...
        public string Url { get; private set; }

        internal FactoryHandle Handle { get; private set; }
        internal LiveHandles Handles { get; private set; }

        // Set by Dispose: the handle itself cannot tell, as runtimes differ on whether a SafeHandle
        // still in use by a muxer counts as closed (and whether a second Dispose releases again).
        internal bool IsDisposed
        {
            get { return Volatile.Read(ref disposed) != 0; }
        }

        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) == 0) Handle.Dispose();
        }
    }
}
