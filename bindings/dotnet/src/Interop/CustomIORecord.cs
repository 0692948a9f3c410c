using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // CustomIO, 64 bytes. The library allocates it; the binding reads managed_opaque through it.
    [StructLayout(LayoutKind.Explicit, Size = 64)]
    internal struct CustomIORecord
    {
        [FieldOffset(0)] public IntPtr managed_opaque;
        [FieldOffset(8)] public IntPtr user_data;
        [FieldOffset(16)] public IntPtr io;
        [FieldOffset(24)] public IntPtr buffer;
        [FieldOffset(32)] public int buffer_size;
        [FieldOffset(36)] public int reserved;
        [FieldOffset(40)] public IntPtr read_packet;
        [FieldOffset(48)] public IntPtr write_packet;
        [FieldOffset(56)] public IntPtr seek;
    }
}
