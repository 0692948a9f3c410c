using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Vxhls.Interop;

namespace Vxhls.Tests
{
    // Each record's size and each field's offset and size, as the marshaller lays out the
    // binding's records, against what a C program compiled from vxhls.h prints. The fields are
    // compared by their C names both ways, so a field missing on either side shows too.
    static class LayoutTest
    {
        static readonly Dictionary<string, Type> Records = new Dictionary<string, Type>
        {
            { "CustomIO", typeof(CustomIORecord) },
            { "CustomIoFactory", typeof(CustomIoFactoryRecord) },
            { "HlsMuxerSettings", typeof(HlsMuxerSettingsRecord) },
            { "DataPacket", typeof(DataPacketRecord) },
        };

        public static void Run(CHost c)
        {
            var fromC = new SortedSet<string>(c.LayoutLines.Where(l => l.Length > 0));
            var fromCSharp = new SortedSet<string>();
            foreach (var record in Records)
            {
                fromCSharp.Add(string.Format("{0} {1}", record.Key, Marshal.SizeOf(record.Value)));
                foreach (FieldInfo field in record.Value.GetFields(BindingFlags.Instance | BindingFlags.Public))
                    fromCSharp.Add(string.Format("{0}.{1} {2} {3}", record.Key, field.Name,
                                                 Marshal.OffsetOf(record.Value, field.Name),
                                                 Marshal.SizeOf(field.FieldType)));
            }
            Check.True(fromC.Count == 4 + 9 + 3 + 15 + 8, "the C program printed every record and field");
            Check.Equal("", string.Join(", ", fromC.Except(fromCSharp)), "C layouts the binding lacks");
            Check.Equal("", string.Join(", ", fromCSharp.Except(fromC)), "binding layouts C lacks");
        }
    }
}
