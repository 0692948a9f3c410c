// The muxer's own byte stream (IO_KIND_OUTPUT): opened through the factory, and closed through it,
// with all-zero arguments, when its owner goes.
#pragma once

#include "bridge/custom_io_factory.h"

namespace vxhls {

class OutputStream {
public:
    OutputStream() = default;
    // Asks the host for the stream; io() is null when the host gave none.
    OutputStream(const CustomIoFactory& factory, const char* name)
        : factory_(&factory), io_(open_stream(factory, name, IO_KIND_OUTPUT)) {}
    ~OutputStream() {
        if (factory_ != nullptr) close_stream(*factory_, &io_, 0.0, IO_KIND_OUTPUT, 0, 0, 0);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    AVIOContext* io() const { return io_; }

private:
    const CustomIoFactory* factory_ = nullptr;  // not owned
    AVIOContext* io_ = nullptr;                 // the host's; null once closed
};

}  // namespace vxhls
