using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Vxhls
{
    // Names cross the interface as zero-terminated UTF-8 on every platform, so that what a host
    // passes as the url comes back unchanged in the names the library gives.
    internal static class Utf8Text
    {
        // A copy in unmanaged memory; the caller frees it with Marshal.FreeHGlobal.
        internal static IntPtr ToNative(string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            IntPtr copy = Marshal.AllocHGlobal(bytes.Length + 1);
            Marshal.Copy(bytes, 0, copy, bytes.Length);
            Marshal.WriteByte(copy, bytes.Length, 0);
            return copy;
        }

        internal static unsafe string FromNative(IntPtr text)
        {
            byte* start = (byte*)text;
            int length = 0;
            while (start[length] != 0) ++length;
            return new string((sbyte*)start, 0, length, Encoding.UTF8);
        }
    }
}
