// The address of an S3 bucket's objects, for OUTPUT s3://BUCKET/PREFIX/NAME.m3u8: path-style
// under --s3-endpoint (ENDPOINT/BUCKET/KEY), else AWS's https://BUCKET.s3.REGION.amazonaws.com/KEY;
// requests signed with Signature V4 by libcurl, credentials from AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.
// libcurl 7.88 signs every header of CURLOPT_HTTPHEADER, also one given as "Name:" to keep
// libcurl from sending it, which is then signed but not sent: S3 would refuse such a request, so
// the address takes those out of the request's headers.
#pragma once

#include <memory>
#include <string>

#include "segment/store/remote_address.h"

namespace vxhls_segment {

// What the command line says of the store beyond the OUTPUT URL.
struct S3Settings {
    std::string endpoint;  // --s3-endpoint: an S3-compatible store's URL; empty: the bucket's own
    std::string region;    // --s3-region
    std::string
        ca_file;  // --ca-file: what an https:// endpoint is verified against; empty: the system's
};

// The address of `output` (an s3:// URL), or null with a one-line *error.
std::unique_ptr<RemoteAddress> make_s3_address(const std::string& output,
                                               const S3Settings& settings, std::string* error);

}  // namespace vxhls_segment
