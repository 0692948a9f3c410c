#include "segment/output/open_io_binding.h"

namespace vxhls_segment {
namespace open_io_binding {
namespace {

FileHost* the_host = nullptr;

}  // namespace

void bind(FileHost* host) {
    the_host = host;
}

void unbind(const FileHost* host) {
    if (the_host == host) the_host = nullptr;
}

FileHost* bound_host() {
    return the_host;
}

}  // namespace open_io_binding
}  // namespace vxhls_segment
