/*
 * Serves the latest published metrics over plain HTTP/1.0 from one background thread. listen()
 * splits and resolves the address, opens the socket and a pipe, and starts the thread last;
 * serve() then polls both descriptors and lets answer() finish with one client before it accepts
 * the next. publish() and answer() meet only in the snapshot, which both copy under the mutex, so
 * formatting and sending happen outside the lock. The destructor ends the thread by closing the
 * pipe's write end and joins it before it closes the other descriptors.
 */
#include "segment/common/metrics_endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "segment/common/metrics_text.h"
#include "segment/common/stop_signal.h"

namespace vxhls_segment {
namespace {

constexpr int kRequestWaitMs = 2000;  // for a client's request line, and for each write
constexpr size_t kRequestLimit = 8192;

// "HOST:PORT", "[HOST]:PORT" or "PORT" split into host and port; false when it is none of them.
bool split_address(const std::string& address, std::string* host, std::string* port) {
    // The last colon splits, so `[::1]:9100` gives host `::1` and port `9100` once its brackets
    // are off, while `::1:9100` leaves a bare `::1` and is refused. `:9100` fails too, for its
    // empty host.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        *host = "127.0.0.1";
        *port = address;
    } else {
        *host = address.substr(0, colon);
        *port = address.substr(colon + 1);
        if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
            *host = host->substr(1, host->size() - 2);
        } else if (host->find(':') != std::string::npos) {
            return false;  // an IPv6 address wants its brackets
        }
    }
    return !host->empty() && !port->empty() &&
           port->find_first_not_of("0123456789") == std::string::npos;
}

// Everything of `text` to `client`, each wait bounded; false when the client went or stalled.
bool send_all(int client, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        pollfd ready{client, POLLOUT, 0};
        if (poll(&ready, 1, kRequestWaitMs) <= 0) return false;
        // send() may take only part of the text, so `sent` moves on by what it took and the loop
        // polls again. MSG_NOSIGNAL turns a client that has closed its end into an error here,
        // where SIGPIPE would by default end the process.
        const ssize_t written = send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += static_cast<size_t>(written);
    }
    return true;
}

// The request's head, up to its blank line; empty when the client sent none in time.
std::string read_request(int client) {
    std::string request;
    char buffer[1024];
    while (request.size() < kRequestLimit && request.find("\r\n\r\n") == std::string::npos &&
           request.find("\n\n") == std::string::npos) {
        pollfd ready{client, POLLIN, 0};
        if (poll(&ready, 1, kRequestWaitMs) <= 0) return "";
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
    }
    return request;
}

std::string response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

}  // namespace

MetricsEndpoint::MetricsEndpoint(std::string camera) : camera_(std::move(camera)) {}

MetricsEndpoint::~MetricsEndpoint() {
    if (server_.joinable()) {
        // A pipe whose write end is closed shows a hangup at its read end, which wakes the poll in
        // serve() without a byte written. The -1 keeps the loop below from closing the same
        // descriptor twice.
        close(wake_[1]);
        wake_[1] = -1;
        server_.join();
    }
    for (const int fd : {wake_[0], wake_[1], listener_}) {
        if (fd >= 0) close(fd);
    }
}

bool MetricsEndpoint::listen(const std::string& address, std::string* error) {
    std::string host;
    std::string port;
    if (!split_address(address, &host, &port)) {
        *error = "--metrics-listen takes ADDRESS:PORT or PORT, not '" + address + "'";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        *error = "--metrics-listen " + address + ": " + gai_strerror(lookup);
        return false;
    }
    int reason = 0;
    for (const addrinfo* at = found; at != nullptr && listener_ < 0; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            reason = errno;
            continue;
        }
        const int yes = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, 8) == 0) {
            listener_ = fd;
        } else {
            // Saved before close(), which may change errno. When no address works, the message
            // gives the reason of the latest failure.
            reason = errno;
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener_ < 0) {
        *error = "cannot listen on " + address + " for --metrics-listen: " + std::strerror(reason);
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        *error = std::string("cannot start the metrics endpoint: ") + std::strerror(errno);
        return false;
    }
    // Started last, since serve() reads listener_ and wake_ without the lock and they must not
    // change under it.
    server_ = start_thread_without_stop_signals(&MetricsEndpoint::serve, this);
    return true;
}

void MetricsEndpoint::publish(const MetricsSnapshot& snapshot) {
    const std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = snapshot;
}

void MetricsEndpoint::serve() {
    for (;;) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a shutdown wins over clients still waiting to be
        // accepted.
        if (ready[1].revents != 0) return;
        if ((ready[0].revents & POLLIN) == 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        close(client);
    }
}

void MetricsEndpoint::answer(int client) {
    const std::string request = read_request(client);
    if (request.empty()) return;
    const size_t line_end = request.find_first_of("\r\n");
    const std::string line = request.substr(0, line_end);
    const bool get = line.rfind("GET ", 0) == 0 || line.rfind("HEAD ", 0) == 0;
    // For `GET /metrics?x=1 HTTP/1.1` the path runs from 4 to the `?` at 12, giving `/metrics`.
    // Without a space find() gives npos, and adding 1 wraps it to 0, so substr() stays in range.
    const size_t path_start = line.find(' ') + 1;
    const size_t path_end = line.find_first_of(" ?", path_start);
    const std::string path = line.substr(path_start, path_end - path_start);
    if (!get) {
        (void)send_all(client, response("405 Method Not Allowed", "text/plain", "GET only\n"));
        return;
    }
    if (path != "/metrics") {
        (void)send_all(client, response("404 Not Found", "text/plain", "see /metrics\n"));
        return;
    }
    MetricsSnapshot snapshot;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        snapshot = snapshot_;
    }
    std::string reply = response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                                 metrics_text(snapshot, camera_, unix_now_s()));
    // A HEAD answer keeps the Content-Length of the full body and is cut just after the blank
    // line.
    if (line.rfind("HEAD ", 0) == 0) reply.erase(reply.find("\r\n\r\n") + 4);
    (void)send_all(client, reply);
}

}  // namespace vxhls_segment
