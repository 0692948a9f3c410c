using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Vxhls.Tests
{
    // What the C programs wrote: the record layouts and the worked example's callbacks and bytes.
    sealed class CHost
    {
        public CHost(string dir)
        {
            LayoutLines = File.ReadAllLines(Path.Combine(dir, "layouts.txt"));
            string example = Path.Combine(dir, "worked-example");
            WorkedExampleEvents = File.ReadAllLines(Path.Combine(example, "events.txt"));
            WorkedExampleStreams = Directory.GetFiles(example, "*.bin").OrderBy(p => p)
                .Select(File.ReadAllBytes).ToList();
        }

        public string[] LayoutLines { get; private set; }
        public string[] WorkedExampleEvents { get; private set; }
        public List<byte[]> WorkedExampleStreams { get; private set; }

        // The host saw what the C host saw: the same callbacks with the same arguments, in order,
        // and the same bytes in every stream.
        public void CheckSameAsWorkedExample(RecordingHost host)
        {
            Check.Lines(WorkedExampleEvents, host.Events, "callbacks");
            Check.Equal(WorkedExampleStreams.Count, host.Streams.Count, "streams");
            for (int i = 0; i < host.Streams.Count; ++i)
                Check.True(host.Streams[i].ToArray().SequenceEqual(WorkedExampleStreams[i]),
                           string.Format("stream {0} ({1}) has the C host's bytes", i, host.Streams[i].Name));
            Check.True(host.Streams.All(s => s.Disposed), "every stream disposed");
        }
    }
}
