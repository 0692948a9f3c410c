namespace Vxhls
{
    // The stream an open or close is about (the header's IoKind; the value 1 is never passed).
    public enum IoKind
    {
        // The muxer's own output stream: the library writes nothing into it (Stream.Null serves).
        Output = 0,
        // One MPEG-TS segment.
        Segment = 2,
        // One complete writing of the M3U8 playlist.
        Playlist = 3,
    }
}
