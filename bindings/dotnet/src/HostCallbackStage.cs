namespace Vxhls
{
    // Where host code threw inside a callback of the library.
    public enum HostCallbackStage
    {
        // The factory's open function.
        Open,
        // The stream's Write.
        Write,
        // The stream's Dispose, when the library closed it.
        Dispose,
        // The factory's close notification.
        Closed,
    }
}
