using System;

namespace Vxhls
{
    // The library made no muxer, or its header failed. The message names the cause, as the binding
    // tells it from the settings and the open function's streams; the library's fixed text is on
    // standard error (see HlsMuxer).
    public sealed class VxhlsException : Exception
    {
        internal VxhlsException(string message) : base(message)
        {
        }
    }
}
