using System.Runtime.CompilerServices;

// The tests check the interop records and the live handle counts.
[assembly: InternalsVisibleTo("Vxhls.Tests")]
