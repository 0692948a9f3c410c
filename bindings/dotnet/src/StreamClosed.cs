namespace Vxhls
{
    // A close_io as the host's notification receives it, after the binding has disposed the stream.
    public sealed class StreamClosed
    {
        internal StreamClosed(string name, IoKind kind, double duration, long firstPts, long lastPts,
                              int flags, bool failed)
        {
            Name = name;
            Kind = kind;
            Duration = duration;
            FirstPts = firstPts;
            LastPts = lastPts;
            Flags = flags;
            Failed = failed;
        }

        // The name the stream was opened with.
        public string Name { get; private set; }
        public IoKind Kind { get; private set; }
        // A segment's duration in seconds, as in its playlist entry; 0 for the other kinds.
        public double Duration { get; private set; }
        // A segment's first and last pts (HlsMuxer.NoTimestamp where unset); 0 for the other kinds.
        public long FirstPts { get; private set; }
        public long LastPts { get; private set; }
        // 128 for a segment, 0 for the other kinds.
        public int Flags { get; private set; }
        // The stream threw or refused a write (the library wrote nothing more into it, and such a
        // segment is not listed in the playlist), or its Dispose threw (the segment was listed
        // before its close: the library cannot know).
        public bool Failed { get; private set; }
    }
}
