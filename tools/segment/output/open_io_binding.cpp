/*
 * Keeps one host pointer per thread, for callbacks that receive no context argument.
 */
#include "segment/output/open_io_binding.h"

namespace vxhls_segment {
namespace open_io_binding {
namespace {

thread_local SegmentFiles* the_host = nullptr;

}  // namespace

void bind(SegmentFiles* host) {
    the_host = host;
}

void unbind(const SegmentFiles* host) {
    // A host that was already replaced leaves its successor bound.
    if (the_host == host) the_host = nullptr;
}

SegmentFiles* bound_host() {
    return the_host;
}

}  // namespace open_io_binding
}  // namespace vxhls_segment
