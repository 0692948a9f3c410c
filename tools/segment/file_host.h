// The tool's side of the library's callback contract: every segment becomes a file in the
// playlist's folder, and every writing of the playlist goes to a temporary file in that folder
// that is renamed over the playlist when it is complete, so a web server never serves half a
// playlist. With a window (--list-size) the playlist is the host's own, of the last segments only,
// written where the library writes its full one; the library's text is then discarded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "segment/retention_window.h"
#include "vxhls.h"

class FileHost {
public:
    // `playlist_path` is the OUTPUT argument; its folder holds every file written.
    explicit FileHost(const std::string& playlist_path);
    ~FileHost();
    FileHost(const FileHost&) = delete;
    FileHost& operator=(const FileHost&) = delete;

    // Creates the folder if missing and proves it writable. False with a reason otherwise.
    bool prepare(std::string* error);

    // Removes the folders prepare() created, for a run that ends before writing anything.
    void remove_created_folders();

    // Lists only the last `list_size` segments (0: all, the library's playlist as it is) and,
    // with `delete_segments`, removes their files once clients can no longer need them.
    void set_window(int32_t list_size, bool delete_segments);

    // The factory for HlsMuxerSettings. This host serves one muxer: open_io carries no user
    // argument, so the callbacks find the host through a process-wide pointer set here.
    CustomIoFactory* factory();

    // The first write failure, empty while every byte went where it belongs.
    const std::string& failure() const { return failure_; }

    const std::string& folder() const { return folder_; }
    const std::string& playlist_path() const { return playlist_path_; }

    int segments_closed = 0;
    double media_seconds = 0;  // the sum of closed segments' durations
    uint64_t segment_bytes = 0;
    int playlist_writes = 0;

private:
    struct Sink;
    static void open_io(CustomIO** slot, const char* name, IoKind kind);
    static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                         int64_t last_pts, int32_t flags);
    static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size);
    Sink* open_sink(const char* name, IoKind kind);
    void finish_sink(Sink* sink, double duration);
    void write_window_playlist(bool final);
    bool replace_playlist(const std::string& text);
    void fail(const std::string& what);

    std::string playlist_path_;
    std::string folder_;
    std::string playlist_name_;  // the name handed to the library: '%' doubled for its template
    std::set<Sink*> open_sinks_;
    std::vector<std::string> created_folders_;
    CustomIoFactory* factory_ = nullptr;
    std::string failure_;
    unsigned file_mode_ = 0644;
    std::unique_ptr<RetentionWindow> window_;
    bool final_playlist_due_ = false;  // the library wrote its last playlist; the window follows
                                       // once the last segment is closed
};
