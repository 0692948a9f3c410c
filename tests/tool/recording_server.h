// An HTTP/1.1 server on a free loopback port that records every request it is sent (head and
// body, connections kept alive) and answers each at once: 200 to a PUT or a GET, 204 to a DELETE,
// with a 100 Continue first where a request asks for one. What the tests read to see the shape of
// the requests a client sends.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string target;  // the request line's path
    std::string head;    // request line and header lines, each ending in CRLF
    std::string body;
    int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
};

// The value of header `name` (any case) in a request head; "" when it has none.
std::string header_of(const std::string& head, const std::string& name);
// Every value of header `name` in a request head, in order.
std::vector<std::string> headers_named(const std::string& head, const std::string& name);

class RecordingServer {
public:
    RecordingServer();
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }  // 0 when it could not listen
    // Waits until `count` requests have come (up to `seconds`); false when they have not.
    bool wait_for(size_t count, double seconds) const;
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void serve_connection(int client, int number);

    int server_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // written to when the server goes
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};
