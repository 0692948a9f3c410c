using System;
using System.Threading;
using Vxhls.Interop;

namespace Vxhls
{
    // One HLS output. Create it, write packets, Dispose it (the final playlist with
    // #EXT-X-ENDLIST, the close of the last segment, last the close of the Output stream).
    //
    // One call at a time: the constructor, Write* and Dispose of one muxer must not overlap. An
    // overlapping call (from another thread, or from inside one of this muxer's own callbacks) is
    // refused with InvalidOperationException before it reaches the library. Different muxers may
    // run on different threads.
    //
    // What the binding sees it throws: arguments (ArgumentException), overlapping calls, a muxer
    // the library would not make or whose header failed (VxhlsException, naming the cause), and
    // exceptions of host code inside callbacks (HostCallbackException, after the library has
    // returned; the muxer stays usable). What the library refuses without telling its caller (a
    // video packet that holds no frame, a packet FFmpeg rejects, a failed trailer) it prints to
    // the process's standard error as one of its fixed texts, without a newline: "err create
    // muxer", "err write header", "err write video frame", "err write sound frame", "invalid
    // stream_type", "err write trailer". Other lines there come from FFmpeg's logger.
    public sealed class HlsMuxer : IDisposable
    {
        // A pts or dts that is not known (the header's INT64_MIN).
        public const long NoTimestamp = long.MinValue;

        private readonly MuxerHandle handle;
        private readonly MuxerCall call = new MuxerCall();
        private readonly bool hasAudio;
        private int busy;

        public HlsMuxer(IoFactory factory, MuxerSettings settings)
        {
            if (factory == null) throw new ArgumentNullException("factory");
            if (settings == null) throw new ArgumentNullException("settings");
            if (factory.IsDisposed) throw new ObjectDisposedException("IoFactory");
            hasAudio = settings.HasAudio;
            HlsMuxerSettingsRecord record = ToRecord(settings);
            handle = new MuxerHandle(factory.Handle, factory.Handles);
            bool headerFailed = false;
            HostCallbackException failure;
            Enter();
            try
            {
                handle.Create(ref record);
                // The header fails before any segment is opened; such a muxer would refuse every
                // packet, so it is released at once. So is one whose creation saw a host failure.
                headerFailed = !handle.IsInvalid && call.SegmentsOpened == 0;
                if (!handle.IsInvalid && (headerFailed || call.HasFailures)) handle.Dispose();
            }
            finally
            {
                failure = Leave();
            }
            if (failure != null) throw failure;
            if (handle.IsInvalid)
                throw new VxhlsException(CreationFailure.NoMuxer(settings, call.Refused(IoKind.Output)));
            if (headerFailed)
                throw new VxhlsException(CreationFailure.HeaderFailed(settings, factory.Url,
                                                                      call.Refused(IoKind.Segment)));
        }

        // One video packet (H.264 and HEVC in Annex B), timestamps in the settings' time base.
        public unsafe void WriteVideo(byte[] data, int offset, int count, long pts, long dts,
                                      int duration, bool keyFrame)
        {
            CheckRange(data, offset, count);
            fixed (byte* bytes = data)
            {
                WriteVideo((IntPtr)(bytes + offset), count, pts, dts, duration, keyFrame);
            }
        }

        // The same from memory the caller keeps in place (native, or pinned) during the call.
        public void WriteVideo(IntPtr data, int count, long pts, long dts, int duration, bool keyFrame)
        {
            DataPacketRecord packet = new DataPacketRecord();
            packet.stream_type = DataPacketRecord.StreamVideo;
            packet.flags = keyFrame ? DataPacketRecord.FlagKey : 0;
            packet.duration = duration;
            packet.pts = pts;
            packet.dts = dts;
            Write(ref packet, data, count);
        }

        // One raw AAC frame (no ADTS header) of 1024 samples; the library stamps it.
        public unsafe void WriteAudio(byte[] data, int offset, int count)
        {
            CheckRange(data, offset, count);
            fixed (byte* bytes = data)
            {
                WriteAudio((IntPtr)(bytes + offset), count);
            }
        }

        public void WriteAudio(IntPtr data, int count)
        {
            if (!hasAudio) throw new InvalidOperationException("this muxer was made without audio");
            DataPacketRecord packet = new DataPacketRecord();
            packet.stream_type = DataPacketRecord.StreamAudio;
            Write(ref packet, data, count);
        }

        // Finishes the presentation. What host code throws during it comes out of here; the muxer is
        // released all the same. A second Dispose does nothing.
        public void Dispose()
        {
            HostCallbackException failure;
            Enter();
            try
            {
                if (!handle.IsClosed) handle.Dispose();
            }
            finally
            {
                failure = Leave();
            }
            if (failure != null) throw failure;
        }

        private void Write(ref DataPacketRecord packet, IntPtr data, int count)
        {
            if (count < 0) throw new ArgumentOutOfRangeException("count");
            if (data == IntPtr.Zero && count != 0) throw new ArgumentNullException("data");
            packet.data = data;
            packet.size = count;
            HostCallbackException failure;
            Enter();
            try
            {
                if (handle.IsClosed) throw new ObjectDisposedException("HlsMuxer");
                bool held = false;
                try
                {
                    handle.DangerousAddRef(ref held);
                    NativeMethods.HlsMuxerWriteDataPacket(handle.DangerousGetHandle(), ref packet);
                }
                finally
                {
                    if (held) handle.DangerousRelease();
                }
            }
            finally
            {
                failure = Leave();
            }
            if (failure != null) throw failure;
        }

        private void Enter()
        {
            if (Interlocked.CompareExchange(ref busy, 1, 0) != 0)
                throw new InvalidOperationException(
                    "HlsMuxer: another call on this muxer is running (on another thread, or this call " +
                    "comes from inside one of its callbacks); a muxer takes one call at a time");
            call.Enter();
        }

        private HostCallbackException Leave()
        {
            HostCallbackException failure = call.Leave();
            Volatile.Write(ref busy, 0);
            return failure;
        }

        private static void CheckRange(byte[] data, int offset, int count)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (offset < 0 || offset > data.Length) throw new ArgumentOutOfRangeException("offset");
            if (count < 0 || count > data.Length - offset) throw new ArgumentOutOfRangeException("count");
        }

        private static HlsMuxerSettingsRecord ToRecord(MuxerSettings settings)
        {
            HlsMuxerSettingsRecord record = new HlsMuxerSettingsRecord();
            record.video_codec = (int)settings.VideoCodec;
            record.time_base_den = settings.TimeBaseDen;
            record.time_base_num = settings.TimeBaseNum;
            record.width = settings.Width;
            record.height = settings.Height;
            record.has_audio = settings.HasAudio ? (byte)1 : (byte)0;
            record.audio_channels = settings.AudioChannels;
            record.audio_sample_rate = settings.AudioSampleRate;
            record.audio_bit_rate = settings.AudioBitRate;
            return record;
        }
    }
}
