using System;
using System.Runtime.InteropServices;
using Vxhls.Interop;

namespace Vxhls
{
    // The native CustomIoFactory, with what it points to: the url in unmanaged memory (the factory
    // keeps the host's pointer) and the callback delegates. The delegates are held through a
    // GCHandle, not only by this object: a muxer that is finalized may call them after this
    // object's own finalizer has run, and the runtime may free a delegate's native entry point as
    // soon as nothing roots the delegate. Each muxer holds a reference count on this handle, so the
    // native factory is released after its last muxer, whatever the order of Dispose or finalizers.
    internal sealed class FactoryHandle : SafeHandle
    {
        private readonly LiveHandles handles;
        private IntPtr url;
        private GCHandle callbacks;

        private FactoryHandle(LiveHandles handles) : base(IntPtr.Zero, true)
        {
            this.handles = handles;
        }

        internal static FactoryHandle Create(string url, HostCallbacks callbacks, LiveHandles handles)
        {
            FactoryHandle factory = new FactoryHandle(handles);
            factory.url = Utf8Text.ToNative(url);
            factory.callbacks = GCHandle.Alloc(callbacks);
            IntPtr made;
            NativeMethods.CustomIoFactoryCreate(out made, callbacks.OpenIoDelegate,
                                                callbacks.CloseIoDelegate, factory.url);
            if (made == IntPtr.Zero)
            {
                factory.FreeWhatItPointsTo();
                throw new OutOfMemoryException("CustomIoFactoryCreate made no factory");
            }
            factory.SetHandle(made);
            handles.FactoryMade();
            return factory;
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            IntPtr slot = handle;
            NativeMethods.CustomIoFactoryRelease(ref slot);
            handles.FactoryReleased();
            FreeWhatItPointsTo();
            return true;
        }

        private void FreeWhatItPointsTo()
        {
            Marshal.FreeHGlobal(url);
            url = IntPtr.Zero;
            callbacks.Free();
        }
    }
}
