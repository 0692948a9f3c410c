using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Vxhls
{
    // One stream the host opened, as its CustomIO's managed_opaque holds it (through a GCHandle).
    internal sealed class HostStream
    {
        private byte[] scratch = new byte[4096];

        internal HostStream(Stream stream, string name, IoKind kind)
        {
            Stream = stream;
            Name = name;
            Kind = kind;
        }

        internal Stream Stream { get; private set; }
        internal string Name { get; private set; }
        internal IoKind Kind { get; private set; }
        // A write threw: the library was told, and gets -1 for any later write.
        internal bool Failed { get; set; }

        // Stream.Write takes managed bytes: the library's buffer is copied into one of our own.
        internal void Write(IntPtr bytes, int size)
        {
            if (size > scratch.Length) scratch = new byte[size];
            Marshal.Copy(bytes, scratch, 0, size);
            Stream.Write(scratch, 0, size);
        }
    }
}
