#include "segment/output/s3_address.h"

namespace vxhls_segment {

std::unique_ptr<RemoteAddress> make_s3_address(const std::string& output, const S3Settings&,
                                               std::string* error) {
    *error = output + ": S3 output is not available yet";
    return nullptr;
}

}  // namespace vxhls_segment
