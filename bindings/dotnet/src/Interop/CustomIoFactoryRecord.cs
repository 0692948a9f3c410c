using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // CustomIoFactory, 24 bytes. The library allocates it and never writes it after creation.
    [StructLayout(LayoutKind.Explicit, Size = 24)]
    internal struct CustomIoFactoryRecord
    {
        [FieldOffset(0)] public IntPtr open_io;
        [FieldOffset(8)] public IntPtr close_io;
        [FieldOffset(16)] public IntPtr url;
    }
}
