using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // The nine exports of include/vxhls.h. "vxhls" resolves to vxhls.dll on Windows and to
    // libvxhls.so elsewhere. A slot (a CustomIO**, CustomIoFactory** or HlsMuxer**) is passed as
    // `ref IntPtr`; a slot that native code hands to a callback is dereferenced in place.
    internal static class NativeMethods
    {
        private const string Library = "vxhls";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIOCreate(IntPtr userData, ref IntPtr slot, int writeFlag,
                                                   CustomIoReadCallback readPacket,
                                                   CustomIoWriteCallback writePacket,
                                                   CustomIoSeekCallback seek);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIORelease(ref IntPtr slot);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIOSetManagedOpaque(ref IntPtr slot, ref IntPtr value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIOGetManagedOpaque(ref IntPtr slot, out IntPtr value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIoFactoryCreate(out IntPtr slot, OpenIoCallback openIo,
                                                          CloseIoCallback closeIo, IntPtr url);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void CustomIoFactoryRelease(ref IntPtr slot);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void HlsMuxerCreate(out IntPtr slot, ref HlsMuxerSettingsRecord settings);

        // The muxer as a plain pointer: its caller holds a reference on the MuxerHandle around the
        // call itself (Mono's SafeHandle marshalling was seen to leave a reference behind now and
        // then with many threads, and a handle left referenced is never released by Dispose).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void HlsMuxerWriteDataPacket(IntPtr muxer, ref DataPacketRecord packet);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void HlsMuxerRelease(ref IntPtr slot);
    }
}
