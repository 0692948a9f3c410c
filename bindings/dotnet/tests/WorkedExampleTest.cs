namespace Vxhls.Tests
{
    static class WorkedExampleTest
    {
        public static void Run(CHost c, WorkedExample.Feed feed)
        {
            var host = new RecordingHost();
            using (IoFactory factory = host.MakeFactory(WorkedExample.Url))
            {
                WorkedExample.Run(factory, feed);
                c.CheckSameAsWorkedExample(host);
                Check.NothingHeld(factory.Handles, false);
            }
        }
    }
}
