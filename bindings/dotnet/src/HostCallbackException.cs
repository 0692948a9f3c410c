using System;
using System.Collections.Generic;
using System.IO;

namespace Vxhls
{
    // Host code threw inside a callback. The binding caught it there (nothing managed crosses the
    // library's frames), told the library what its contract asks (a failed write returns -1, a
    // failed open stores no stream), and throws this from the call on which it happened:
    // HlsMuxer's constructor, Write* or Dispose. The muxer stays usable.
    public sealed class HostCallbackException : IOException
    {
        private readonly List<HostCallbackException> later = new List<HostCallbackException>();

        internal HostCallbackException(string streamName, IoKind kind, HostCallbackStage stage,
                                       Exception inner)
            : base(Describe(streamName, kind, stage, inner), inner)
        {
            StreamName = streamName;
            Kind = kind;
            Stage = stage;
        }

        public string StreamName { get; private set; }
        public IoKind Kind { get; private set; }
        public HostCallbackStage Stage { get; private set; }

        // Host exceptions after this one in the same call, in order (often its consequences).
        public IList<HostCallbackException> LaterFailures
        {
            get { return later.AsReadOnly(); }
        }

        internal void AddLater(HostCallbackException failure)
        {
            later.Add(failure);
        }

        private static string Describe(string streamName, IoKind kind, HostCallbackStage stage,
                                       Exception inner)
        {
            return string.Format("{0} of {1} stream \"{2}\" threw {3}: {4}", stage, kind,
                                 streamName, inner.GetType().Name, inner.Message);
        }
    }
}
