// An nginx from Debian run by a test as an HTTP origin: its own configuration, prefix, pid file
// and logs in a folder of the test's, `daemon off;` on a loopback port free when it starts, never
// the system's service. The server block serves `root()` with the location body the test gives
// (WebDAV's PUT and DELETE by default); the access log has one line per request: the
// connection's serial number, the method, the URI, the status, the request's Content-Type,
// Cache-Control, Transfer-Encoding and Content-Length, and the protocol. With TLS it serves
// HTTPS and HTTP/2 with a certificate for 127.0.0.1 made by the openssl command. The configuration
// can be swapped while it runs (a reload, which returns once the new one answers), and it can be
// stopped and started again on the same port.
#pragma once

#include <string>
#include <vector>

#include "tool_harness.h"

#define SKIP_WITHOUT_NGINX() \
    if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps)"

bool nginx_installed();

// WebDAV PUT and DELETE with the folders made as needed.
extern const char* const kDavLocation;

struct AccessLine {
    std::string connection;
    std::string method;
    std::string uri;
    int status = 0;
    std::string content_type;   // "-" when none
    std::string cache_control;  // "-" when none
    std::string transfer_encoding;
    std::string content_length;
    std::string protocol;  // HTTP/1.1, HTTP/2.0
};

class NginxOrigin {
public:
    // Everything of the server's goes into `folder` (made afresh).
    explicit NginxOrigin(const std::string& folder);
    ~NginxOrigin();
    NginxOrigin(const NginxOrigin&) = delete;
    NginxOrigin& operator=(const NginxOrigin&) = delete;

    // Serves HTTPS (and HTTP/2) from the next start on, with a certificate made now for
    // 127.0.0.1, whose PEM is at ca_file(); false when openssl cannot make it.
    bool use_tls();
    std::string ca_file() const { return folder_ + "/cert.pem"; }

    // Starts it with `location` as the body of `location / {}` and `http_extra` in the http
    // block; false when it does not listen within 20 s.
    bool start(const std::string& location = kDavLocation, const std::string& http_extra = "");
    // The configuration swapped for one with `location` (and `http_extra`), in effect on return.
    bool reload(const std::string& location, const std::string& http_extra = "");
    // Stops it (fast shutdown) and waits until it has gone.
    void stop();
    bool running();

    int port() const { return port_; }
    // http://127.0.0.1:PORT/ + path (https:// with TLS)
    std::string url(const std::string& path) const;
    // The folder it serves.
    const std::string& root() const { return root_; }
    std::vector<AccessLine> access_log() const;
    std::string error_log() const;

private:
    void write_config(const std::string& location, const std::string& http_extra);

    std::string folder_;
    std::string root_;
    int port_ = 0;
    int generation_ = 0;
    bool tls_ = false;
    Process process_;
};

// GET of `url` with FFmpeg's HTTP client: the body into *body; false when the request fails
// (no answer, or a status other than 2xx).
bool http_get(const std::string& url, std::string* body);
