using System;
using System.IO;
using System.Runtime.InteropServices;
using Vxhls.Interop;

namespace Vxhls
{
    // The targets of the native callbacks: open_io, close_io and every CustomIO's write. Each
    // catches whatever host code throws and hands it to the muxer call on its thread; nothing
    // managed is thrown through the library's frames.
    internal sealed class HostCallbacks
    {
        private readonly Func<string, IoKind, Stream> open;
        private readonly Action<StreamClosed> closed;
        private readonly LiveHandles handles;

        internal HostCallbacks(Func<string, IoKind, Stream> open, Action<StreamClosed> closed,
                               LiveHandles handles)
        {
            this.open = open;
            this.closed = closed;
            this.handles = handles;
            OpenIoDelegate = OpenIo;
            CloseIoDelegate = CloseIo;
            WritePacketDelegate = WritePacket;
        }

        // The delegates native code calls, made once: each stays as long as this object does.
        internal OpenIoCallback OpenIoDelegate { get; private set; }
        internal CloseIoCallback CloseIoDelegate { get; private set; }
        internal CustomIoWriteCallback WritePacketDelegate { get; private set; }

        internal unsafe void OpenIo(IntPtr slot, IntPtr name, int kind)
        {
            string text = "";
            try
            {
                text = Utf8Text.FromNative(name);
                Stream stream = open(text, (IoKind)kind);
                if (stream == null)
                {
                    MuxerCall.NoteRefused((IoKind)kind); // a slot left null is refused
                    return;
                }
                if (!stream.CanWrite)
                {
                    stream.Dispose();
                    throw new NotSupportedException("the stream cannot be written");
                }
                Park(ref *(IntPtr*)slot, new HostStream(stream, text, (IoKind)kind));
            }
            catch (Exception e)
            {
                MuxerCall.Record(new HostCallbackException(text, (IoKind)kind, HostCallbackStage.Open, e));
            }
        }

        // Makes the CustomIO in the library's slot and parks the stream in it.
        private void Park(ref IntPtr slot, HostStream stream)
        {
            NativeMethods.CustomIOCreate(IntPtr.Zero, ref slot, 1, null, WritePacketDelegate, null);
            if (slot == IntPtr.Zero)
            {
                stream.Stream.Dispose();
                throw new OutOfMemoryException("CustomIOCreate made no stream");
            }
            IntPtr parked = GCHandle.ToIntPtr(GCHandle.Alloc(stream));
            NativeMethods.CustomIOSetManagedOpaque(ref slot, ref parked);
            handles.StreamOpened();
            if (stream.Kind == IoKind.Segment) MuxerCall.CountSegmentOpened();
        }

        internal unsafe int WritePacket(IntPtr opaque, IntPtr buf, int size)
        {
            HostStream stream = null;
            try
            {
                stream = (HostStream)GCHandle.FromIntPtr(((CustomIORecord*)opaque)->managed_opaque).Target;
                if (stream.Failed) return -1;
                stream.Write(buf, size);
                return size;
            }
            catch (Exception e)
            {
                if (stream == null) return -1;
                stream.Failed = true;
                MuxerCall.Record(new HostCallbackException(stream.Name, stream.Kind, HostCallbackStage.Write, e));
                return -1;
            }
        }

        // Every byte has reached WritePacket: take the stream back, release its CustomIO (the
        // handle lies inside it), free the GCHandle, dispose the stream, then tell the host.
        internal unsafe void CloseIo(IntPtr handle, double duration, int kind, long firstPts,
                                     long lastPts, int flags)
        {
            HostStream stream;
            try
            {
                IntPtr parked;
                NativeMethods.CustomIOGetManagedOpaque(ref *(IntPtr*)handle, out parked);
                NativeMethods.CustomIORelease(ref *(IntPtr*)handle);
                if (parked == IntPtr.Zero) return;
                GCHandle gcHandle = GCHandle.FromIntPtr(parked);
                stream = (HostStream)gcHandle.Target;
                gcHandle.Free();
                handles.StreamClosed();
            }
            catch (Exception e)
            {
                MuxerCall.Record(new HostCallbackException("", (IoKind)kind, HostCallbackStage.Dispose, e));
                return;
            }
            try
            {
                stream.Stream.Dispose();
            }
            catch (Exception e)
            {
                stream.Failed = true;
                MuxerCall.Record(new HostCallbackException(stream.Name, stream.Kind, HostCallbackStage.Dispose, e));
            }
            if (closed == null) return;
            try
            {
                closed(new StreamClosed(stream.Name, (IoKind)kind, duration, firstPts, lastPts, flags,
                                        stream.Failed));
            }
            catch (Exception e)
            {
                MuxerCall.Record(new HostCallbackException(stream.Name, stream.Kind, HostCallbackStage.Closed, e));
            }
        }
    }
}
