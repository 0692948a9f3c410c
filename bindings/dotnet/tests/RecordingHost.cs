using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;

namespace Vxhls.Tests
{
    // A stream that keeps its bytes after Dispose, and throws where a test asks it to.
    sealed class RecordedStream : MemoryStream
    {
        public RecordedStream(string name, IoKind kind)
        {
            Name = name;
            Kind = kind;
        }

        public string Name { get; private set; }
        public IoKind Kind { get; private set; }
        public bool ThrowOnWrite { get; set; }
        public bool ThrowOnDispose { get; set; }
        public bool Disposed { get; private set; }

        public override void Write(byte[] buffer, int offset, int count)
        {
            if (ThrowOnWrite) throw new IOException("injected write failure");
            base.Write(buffer, offset, count);
        }

        protected override void Dispose(bool disposing)
        {
            if (!Disposed && disposing && ThrowOnDispose)
            {
                Disposed = true;
                throw new IOException("injected dispose failure");
            }
            Disposed = true;
            base.Dispose(disposing);
        }
    }

    // Records every open and close as the C host prints them, and every stream's bytes; can be
    // told to throw at one stage for the first stream of a kind and name.
    sealed class RecordingHost
    {
        public readonly List<string> Events = new List<string>();
        public readonly List<RecordedStream> Streams = new List<RecordedStream>();
        public readonly List<StreamClosed> Closes = new List<StreamClosed>();

        public HostCallbackStage? FaultStage;
        public IoKind FaultKind;
        public string FaultName;
        // Runs at every open, before the stream is made (a test's hook into the callback).
        public Action<string, IoKind> OnOpen;

        public Stream Open(string name, IoKind kind)
        {
            Events.Add(string.Format("open {0} {1}", (int)kind, name));
            if (OnOpen != null) OnOpen(name, kind);
            if (TakeFault(HostCallbackStage.Open, kind, name)) throw new IOException("injected open failure");
            var stream = new RecordedStream(name, kind);
            stream.ThrowOnWrite = TakeFault(HostCallbackStage.Write, kind, name);
            stream.ThrowOnDispose = TakeFault(HostCallbackStage.Dispose, kind, name);
            Streams.Add(stream);
            return stream;
        }

        public void Closed(StreamClosed closed)
        {
            Events.Add(string.Format(CultureInfo.InvariantCulture, "close {0} {1} {2:F6} {3} {4} {5}",
                                     (int)closed.Kind, closed.Name, closed.Duration, closed.FirstPts,
                                     closed.LastPts, closed.Flags));
            Closes.Add(closed);
            if (TakeFault(HostCallbackStage.Closed, closed.Kind, closed.Name))
                throw new IOException("injected notification failure");
        }

        public IoFactory MakeFactory(string url)
        {
            return new IoFactory(url, Open, Closed);
        }

        public List<string> Playlists()
        {
            return Streams.Where(s => s.Kind == IoKind.Playlist)
                .Select(s => System.Text.Encoding.ASCII.GetString(s.ToArray())).ToList();
        }

        private bool TakeFault(HostCallbackStage stage, IoKind kind, string name)
        {
            if (FaultStage != stage || FaultKind != kind || FaultName != name) return false;
            FaultStage = null;
            return true;
        }
    }
}
