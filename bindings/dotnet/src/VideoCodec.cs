namespace Vxhls
{
    // The header's VXHLS_VIDEO_* codes. Any other value gives a muxer whose stream names no codec.
    public enum VideoCodec
    {
        Mjpeg = 8,
        Mpeg4 = 13,
        H264 = 28,
        Mxpeg = 147,
        Hevc = 0x48323635,
    }
}
