namespace Vxhls
{
    // What HlsMuxerSettings holds besides the factory; read once, when a muxer is created.
    public sealed class MuxerSettings
    {
        public VideoCodec VideoCodec = VideoCodec.H264;
        // The video time base, TimeBaseNum / TimeBaseDen seconds per tick; both positive.
        public int TimeBaseNum = 1;
        public int TimeBaseDen = 90000;
        public int Width;
        public int Height;
        // With audio: AAC with 1 to 6 channels, or 8 for 7.1, at a positive sample rate in Hz.
        public bool HasAudio;
        public int AudioChannels;
        public int AudioSampleRate;
        public int AudioBitRate;
    }
}
