using System;
using System.Runtime.InteropServices;

namespace Vxhls.Tests
{
    // The worked example of worked_example_host.c: one H.264 stream in 1/10 on "live.m3u8", a
    // frame at every pts 0..39, a key frame every 7.
    static class WorkedExample
    {
        public const string Url = "live.m3u8";
        public static readonly byte[] Payload = { 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00 };

        public enum Feed { ByteArrayAtOffset, PinnedPointer }

        public static MuxerSettings Settings()
        {
            return new MuxerSettings { VideoCodec = VideoCodec.H264, TimeBaseNum = 1, TimeBaseDen = 10,
                                       Width = 64, Height = 48 };
        }

        // `call` runs each call on the muxer (creation, 40 packets, release) and may catch; `made`
        // gets the muxer once it is made.
        public static void Run(IoFactory factory, Feed feed, Action<Action> call, Action<HlsMuxer> made = null)
        {
            // The payload in the middle of a larger array, or in unmanaged memory.
            byte[] array = new byte[Payload.Length + 11];
            Array.Copy(Payload, 0, array, 5, Payload.Length);
            IntPtr native = Marshal.AllocHGlobal(Payload.Length);
            Marshal.Copy(Payload, 0, native, Payload.Length);
            try
            {
                HlsMuxer muxer = null;
                call(() => muxer = new HlsMuxer(factory, Settings()));
                if (muxer == null) return;
                if (made != null) made(muxer);
                for (long pts = 0; pts < 40; ++pts)
                {
                    long p = pts;
                    if (feed == Feed.ByteArrayAtOffset)
                        call(() => muxer.WriteVideo(array, 5, Payload.Length, p, p, 1, p % 7 == 0));
                    else
                        call(() => muxer.WriteVideo(native, Payload.Length, p, p, 1, p % 7 == 0));
                }
                call(muxer.Dispose);
            }
            finally
            {
                Marshal.FreeHGlobal(native);
            }
        }

        public static void Run(IoFactory factory, Feed feed)
        {
            Run(factory, feed, c => c());
        }
    }
}
