using System;

namespace Vxhls
{
    // The library refused to make a muxer. Its own reason is on standard error (see HlsMuxer).
    public sealed class VxhlsException : Exception
    {
        internal VxhlsException(string message) : base(message)
        {
        }
    }
}
