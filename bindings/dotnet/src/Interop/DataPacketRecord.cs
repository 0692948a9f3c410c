using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // DataPacket: 44 bytes read, 48 with the pointer's alignment.
    [StructLayout(LayoutKind.Explicit, Size = 48)]
    internal struct DataPacketRecord
    {
        public const int StreamVideo = 0;
        public const int StreamAudio = 1;
        public const int FlagKey = 1;

        [FieldOffset(0)] public int stream_type;
        [FieldOffset(4)] public int flags;
        [FieldOffset(8)] public int duration;
        [FieldOffset(12)] public int reserved;
        [FieldOffset(16)] public long pts;
        [FieldOffset(24)] public long dts;
        [FieldOffset(32)] public IntPtr data;
        [FieldOffset(40)] public int size;
    }
}
