// The library's open_io callback carries no user argument, so it cannot be handed the host it
// serves. This is the one place a host finds itself from there: a single process-wide slot that
// FileHost fills when it creates its factory and empties when it goes. The tool serves one muxer,
// so one slot is enough; the other callbacks find their host through the stream they are given.
#pragma once

namespace vxhls_segment {

class FileHost;

namespace open_io_binding {

void bind(FileHost* host);
// Empties the slot if it holds `host`.
void unbind(const FileHost* host);
// The host open_io serves, nullptr when none is bound.
FileHost* bound_host();

}  // namespace open_io_binding
}  // namespace vxhls_segment
