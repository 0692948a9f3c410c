using System.Collections.Generic;
using System.Text;

namespace Vxhls
{
    // Why the library made no muxer, or one whose header failed. The library tells its caller only
    // a fixed text on standard error; the binding names the cause from what the host's open
    // function gave during the creation and from the settings, checked as the library checks
    // them.
    internal static class CreationFailure
    {
        // The longest segment number and ".ts", as the library reserves room for them.
        private const int SegmentSuffix = 11 + 3;
        private const int PlaylistEntryNameMax = 1023;
        private const int SegmentNameMax = 2047;

        // HlsMuxerCreate stored no muxer ("err create muxer").
        internal static string NoMuxer(MuxerSettings settings, bool outputRefused)
        {
            string cause;
            if (outputRefused)
                cause = "the open function gave no stream for the Output stream";
            else if (settings.HasAudio && !CarriesChannels(settings.AudioChannels))
                cause = "an audio channel count of " + settings.AudioChannels +
                        ", which AAC in MPEG-TS cannot carry (1 to 6, or 8 for 7.1)";
            else
                cause = "no memory";
            return "HlsMuxerCreate made no muxer (\"err create muxer\" on standard error): " + cause;
        }

        // The muxer was made, but its header failed ("err write header").
        internal static string HeaderFailed(MuxerSettings settings, string url, bool segmentRefused)
        {
            var causes = new List<string>();
            if (settings.TimeBaseNum <= 0 || settings.TimeBaseDen <= 0)
                causes.Add("the time base " + settings.TimeBaseNum + "/" + settings.TimeBaseDen +
                           " is not positive");
            if (settings.Width <= 0 || settings.Height <= 0)
                causes.Add("the picture size " + settings.Width + "x" + settings.Height + " is not positive");
            if (settings.HasAudio && settings.AudioSampleRate <= 0)
                causes.Add("the audio sample rate " + settings.AudioSampleRate + " is not positive");
            string names = SegmentNameFault(url);
            if (names != null) causes.Add(names);
            if (causes.Count == 0)
                causes.Add(segmentRefused ? "the open function gave no stream for the first segment"
                                          : "no memory");
            return "the muxer could not write its header (\"err write header\" on standard error): " +
                   string.Join("; ", causes);
        }

        private static bool CarriesChannels(int channels)
        {
            return (channels >= 1 && channels <= 6) || channels == 8;
        }

        // The library's rule for segment names, on the url's UTF-8 bytes as it receives them: the
        // last path component's stem (up to its last dot) takes the number and ".ts", and must fit a
        // playlist entry, the whole name the name buffer, and hold no line break.
        private static string SegmentNameFault(string url)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(url);
            int length = System.Array.IndexOf(bytes, (byte)0);
            if (length < 0) length = bytes.Length;
            int component = 0;
            if (length >= 2 && IsAsciiLetter(bytes[0]) && bytes[1] == (byte)':') component = 2;
            for (int i = component; i < length; ++i)
                if (bytes[i] == (byte)'/' || bytes[i] == (byte)'\\') component = i + 1;
            int stemEnd = length;
            for (int i = component; i < length; ++i)
                if (bytes[i] == (byte)'.') stemEnd = i;
            if (stemEnd - component + SegmentSuffix > PlaylistEntryNameMax ||
                stemEnd + SegmentSuffix > SegmentNameMax)
                return "the url gives segment names longer than the library keeps (" + PlaylistEntryNameMax +
                       " bytes in the playlist, " + SegmentNameMax + " in all)";
            for (int i = component; i < stemEnd; ++i)
                if (bytes[i] == (byte)'\n' || bytes[i] == (byte)'\r')
                    return "the url's last component holds a line break, which the segment names would carry";
            return null;
        }

        private static bool IsAsciiLetter(byte b)
        {
            return (b >= (byte)'A' && b <= (byte)'Z') || (b >= (byte)'a' && b <= (byte)'z');
        }
    }
}
