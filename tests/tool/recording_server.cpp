#include "recording_server.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tool_harness.h"

std::vector<std::string> headers_named(const std::string& head, const std::string& name) {
    std::vector<std::string> values;
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
        const size_t start = line + 2;
        line = head.find("\r\n", start);
        const std::string text = head.substr(start, line - start);
        if (text.size() > name.size() && text[name.size()] == ':' &&
            strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
            const size_t value = text.find_first_not_of(' ', name.size() + 1);
            values.push_back(value == std::string::npos ? "" : text.substr(value));
        }
    }
    return values;
}

std::string header_of(const std::string& head, const std::string& name) {
    const std::vector<std::string> values = headers_named(head, name);
    return values.empty() ? "" : values.front();
}

RecordingServer::RecordingServer() {
    server_ = listen_loopback(16, &port_);
    if (server_ < 0 || pipe(wake_) != 0) {
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

RecordingServer::~RecordingServer() {
    if (thread_.joinable()) {
        (void)write(wake_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {server_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

bool RecordingServer::wait_for(size_t count, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (requests_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// One connection at a time: the client under test keeps one open.
void RecordingServer::serve() {
    int number = 0;
    while (true) {
        pollfd waiting[2] = {{server_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN) != 0) return;
        const int client = accept(server_, nullptr, nullptr);
        if (client < 0) continue;
        serve_connection(client, ++number);
        close(client);
    }
}

void RecordingServer::serve_connection(int client, int number) {
    std::string received;
    char buffer[65536];
    // Reads on until `wanted` bytes are there; false when the connection ends or the server goes.
    auto fill = [&](size_t wanted) {
        while (received.size() < wanted) {
            pollfd waiting[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN) != 0) return false;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    while (true) {
        size_t head_end;
        while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(received.size() + 1)) return;
        }
        RecordedRequest request;
        request.connection = number;
        request.head = received.substr(0, head_end + 2);
        received.erase(0, head_end + 4);
        const std::string line = request.head.substr(0, request.head.find("\r\n"));
        request.method = line.substr(0, line.find(' '));
        request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        if (strcasecmp(header_of(request.head, "Expect").c_str(), "100-continue") == 0) {
            const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)send(client, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        const std::string length = header_of(request.head, "Content-Length");
        const size_t body_size = length.empty() ? 0 : std::stoul(length);
        if (!fill(body_size)) return;
        request.body = received.substr(0, body_size);
        received.erase(0, body_size);
        const std::string answer = request.method == "DELETE"
                                       ? "HTTP/1.1 204 No Content\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(request));
        }
        (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}
