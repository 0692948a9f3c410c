/*
 * Runs an nginx of the test's own on a loopback port, as an origin to push to, and reads back what
 * it logged. Its config, logs and stored files live under one folder. write_config() builds
 * nginx.conf from the port, the TLS choice and a generation number; start() launches nginx on it,
 * and reload() rewrites it and waits until the new generation answers. use_tls() takes effect with
 * the next config written, so it belongs before start() or reload().
 */
#include "nginx_origin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";

}  // namespace

// Lets nginx store PUT bodies itself and make missing folders on the way, so a PUT to
// cam/live.m3u8 needs no cam folder beforehand.
const char* const kDavLocation = "dav_methods PUT DELETE; create_full_put_path on;";

bool nginx_installed() {
    return access(kNginx, X_OK) == 0;
}

NginxOrigin::NginxOrigin(const std::string& folder) : folder_(folder), root_(folder + "/root") {
    // Emptied first, so that logs and files of an earlier run are not read as this one's. The
    // paths stand in single quotes, so the folder's name must not hold one.
    const std::string command =
        "rm -rf '" + folder + "' && mkdir -p '" + folder + "/root' '" + folder + "/temp'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << folder;
}

NginxOrigin::~NginxOrigin() {
    stop();
}

void NginxOrigin::write_config(const std::string& location, const std::string& http_extra) {
    ++generation_;
    const std::string& f = folder_;
    std::ostringstream config;
    // "daemon off" keeps the started process as the nginx master, which reload() and stop()
    // signal. The order and quoting in log_format are what access_log() parses, so the two change
    // together. The exact-match location for the generation wins over "location /", whatever the
    // caller puts there.
    config << "daemon off;\n"
           << "worker_processes 1;\n"
           // Started by root, the workers would run as nobody, who cannot write the test's root.
           << (geteuid() == 0 ? "user root;\n" : "") << "pid " << f << "/nginx.pid;\n"
           << "error_log " << f << "/error.log;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "  log_format push '$connection $request_method $uri $status \"$content_type\" "
              "\"$http_cache_control\" \"$http_transfer_encoding\" \"$http_content_length\" "
              "$server_protocol';\n"
           << "  access_log " << f << "/access.log push;\n"
           << "  client_body_temp_path " << f << "/temp/body;\n"
           << "  proxy_temp_path " << f << "/temp/proxy;\n"
           << "  fastcgi_temp_path " << f << "/temp/fastcgi;\n"
           << "  uwsgi_temp_path " << f << "/temp/uwsgi;\n"
           << "  scgi_temp_path " << f << "/temp/scgi;\n"
           << "  client_max_body_size 0;\n"
           << "  keepalive_requests 100000;\n"
           << "  keepalive_timeout 300s;\n"
           << "  " << http_extra << "\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl http2" : "") << ";\n"
           << (tls_ ? "    ssl_certificate " + f + "/cert.pem;\n    ssl_certificate_key " + f +
                          "/key.pem;\n"
                    : std::string())
           << "    root " << root_ << ";\n"
           << "    location = /nginx-generation { return 200 \"" << generation_ << "\"; }\n"
           << "    location / { " << location << " }\n"
           << "  }\n"
           << "}\n";
    write_file(f + "/nginx.conf", config.str());
}

bool NginxOrigin::use_tls() {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        folder_ + "/key.pem' -out '" + folder_ + "/cert.pem' 2>/dev/null";
    // url() switches to https at once, while a running nginx keeps its old listener until a new
    // config is loaded.
    tls_ = std::system(command.c_str()) == 0;
    return tls_;
}

bool NginxOrigin::start(const std::string& location, const std::string& http_extra) {
    // Chosen once, so URLs handed out earlier still hold after stop() and another start().
    if (port_ == 0) port_ = free_port();
    write_config(location, http_extra);
    process_ = start_process(
        {kNginx, "-p", folder_ + "/", "-c", folder_ + "/nginx.conf", "-e", folder_ + "/error.log"},
        folder_ + "/nginx");
    return wait_for_listener(port_, 20);
}

bool NginxOrigin::reload(const std::string& location, const std::string& http_extra) {
    write_config(location, http_extra);
    signal_process(process_, SIGHUP);
    const std::string expected = std::to_string(generation_);
    // SIGHUP does not wait for the new workers, and nginx keeps the old config if it rejects the
    // new one. So after a first start() wrote 1, the answer must become "2" before this returns
    // true.
    for (int i = 0; i < 200; ++i) {
        std::string body;
        if (http_get(url("nginx-generation"), &body) && body == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void NginxOrigin::stop() {
    if (process_.pid <= 0) return;
    signal_process(process_, SIGTERM);
    finish_process(process_, 30);
    process_ = Process{};
}

bool NginxOrigin::running() {
    return process_.pid > 0 && process_running(process_);
}

std::string NginxOrigin::url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + path;
}

std::vector<AccessLine> NginxOrigin::access_log() const {
    std::vector<AccessLine> lines;
    std::istringstream log(read_file(folder_ + "/access.log"));
    std::string text;
    // Quotes keep a value with blanks whole: "text/plain; charset=utf-8" is one field, where a
    // bare read would stop at the semicolon and shift the fields after it.
    const auto quoted = [](std::istringstream& in) {
        std::string word;
        in >> std::ws;
        if (in.peek() == '"') {
            in.get();
            std::getline(in, word, '"');
        } else {
            in >> word;
        }
        return word;
    };
    while (std::getline(log, text)) {
        std::istringstream in(text);
        AccessLine line;
        in >> line.connection >> line.method >> line.uri >> line.status;
        line.content_type = quoted(in);
        line.cache_control = quoted(in);
        line.transfer_encoding = quoted(in);
        line.content_length = quoted(in);
        in >> line.protocol;
        // Leaves out the requests reload() makes while it polls.
        if (line.uri != "/nginx-generation") lines.push_back(line);
    }
    return lines;
}

std::string NginxOrigin::error_log() const {
    return read_file(folder_ + "/error.log");
}

bool http_get(const std::string& url, std::string* body) {
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    // In microseconds: 10 seconds.
    av_dict_set(&options, "rw_timeout", "10000000", 0);
    const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    body->clear();
    unsigned char buffer[65536];
    int got = 0;
    while ((got = avio_read(io, buffer, sizeof buffer)) > 0) {
        body->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    // Any other negative result is a read that broke off: false, though body keeps what came
    // before it.
    const bool whole = got == AVERROR_EOF || got == 0;
    avio_closep(&io);
    return whole;
}
