using System;
using System.Runtime.InteropServices;

namespace Vxhls.Interop
{
    // HlsMuxerSettings: 68 bytes read, 72 with the pointer's alignment.
    [StructLayout(LayoutKind.Explicit, Size = 72)]
    internal unsafe struct HlsMuxerSettingsRecord
    {
        [FieldOffset(0)] public IntPtr io_factory;
        [FieldOffset(8)] public fixed byte reserved0[12];
        [FieldOffset(20)] public int video_codec;
        [FieldOffset(24)] public int time_base_den;
        [FieldOffset(28)] public int time_base_num;
        [FieldOffset(32)] public int width;
        [FieldOffset(36)] public int height;
        [FieldOffset(40)] public byte has_audio;
        [FieldOffset(41)] public fixed byte reserved1[3];
        [FieldOffset(44)] public int reserved2;
        [FieldOffset(48)] public int reserved3;
        [FieldOffset(52)] public int audio_channels;
        [FieldOffset(56)] public int audio_sample_rate;
        [FieldOffset(60)] public int audio_bit_rate;
        [FieldOffset(64)] public int reserved4;
    }
}
