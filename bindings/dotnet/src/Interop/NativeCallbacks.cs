using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // The header's callback types, with the C calling convention. A delegate handed to native code
    // must stay reachable for as long as native code may call it: its owner keeps it (FactoryHandle).

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int CustomIoReadCallback(IntPtr opaque, IntPtr buf, int size);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int CustomIoWriteCallback(IntPtr opaque, IntPtr buf, int size);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate long CustomIoSeekCallback(IntPtr opaque, long offset, int whence);

    // slot: CustomIO**, null on entry; name: const char*, valid only during the call.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void OpenIoCallback(IntPtr slot, IntPtr name, int kind);

    // handle: CustomIO**, gone once the CustomIO is released.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void CloseIoCallback(IntPtr handle, double duration, int kind, long firstPts,
                                           long lastPts, int flags);
}
