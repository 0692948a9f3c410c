// The library's open_io callback carries no user argument, so it cannot be handed the host it
// serves. This is the tool's form of the one way a host finds itself from there, as vxhls.h's
// notes for hosts describe it: a thread-local slot that SegmentFiles fills when it creates its
// factory and empties when it goes, on the one thread that drives the tool's muxers. The tool
// serves one muxer at a time, so it never nests; the other callbacks find their host through the
// stream they are given.
#pragma once

namespace vxhls_segment {

class SegmentFiles;

namespace open_io_binding {

void bind(SegmentFiles* host);
// Empties the slot if it holds `host`.
void unbind(const SegmentFiles* host);
// The host open_io serves, nullptr when none is bound.
SegmentFiles* bound_host();

}  // namespace open_io_binding
}  // namespace vxhls_segment
