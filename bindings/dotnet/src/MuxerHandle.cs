using System;
using System.Runtime.InteropServices;
using Vxhls.Interop;

namespace Vxhls
{
    // The native HlsMuxer. It holds a reference count on its factory from before HlsMuxerCreate to
    // after HlsMuxerRelease, so the factory outlives it. A muxer released by its finalizer runs
    // the release's callbacks (final playlist, last segment, kind 0) on the finalizer thread.
    internal sealed class MuxerHandle : SafeHandle
    {
        private readonly FactoryHandle factory;
        private readonly LiveHandles handles;

        internal MuxerHandle(FactoryHandle factory, LiveHandles handles) : base(IntPtr.Zero, true)
        {
            this.factory = factory;
            this.handles = handles;
        }

        // Leaves the handle invalid when the library made no muxer.
        internal void Create(ref HlsMuxerSettingsRecord settings)
        {
            bool held = false;
            factory.DangerousAddRef(ref held);
            IntPtr made = IntPtr.Zero;
            try
            {
                settings.io_factory = factory.DangerousGetHandle();
                NativeMethods.HlsMuxerCreate(out made, ref settings);
            }
            finally
            {
                if (made == IntPtr.Zero) factory.DangerousRelease();
            }
            if (made == IntPtr.Zero) return;
            SetHandle(made);
            handles.MuxerMade();
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            IntPtr slot = handle;
            NativeMethods.HlsMuxerRelease(ref slot);
            handles.MuxerReleased();
            factory.DangerousRelease();
            return true;
        }
    }
}
