#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of the HTTP client and of
// the commands that download. Each connection is served on its own thread: the request head is read
// and recorded, then the route's handler writes whatever it likes (whole responses, partial bodies,
// pauses) and the connection is closed when the handler returns. Responses should say
// "Connection: close"; `respond` does.
//
// Lifetimes: a connection thread can still be inside its handler after the client has its whole
// answer (the last `send` returns after the peer has read the bytes) and long after the client gave
// up (a handler that keeps writing). `stop()`, which the destructor calls, shuts down every open
// connection socket and ends pauses, so blocked handlers return, then joins every connection thread.
// Until then handlers must only use what they own (capture by value) or what outlives the server;
// an owner whose other members handlers might reach calls `stop()` before destroying them.

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hub::test {

struct RecordedRequest {
    std::string method;
    std::string target;                                       // path and query
    std::string raw;                                          // the whole request head as received
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, values as sent

    // The value of the first header with this (lower-case) name, or nothing.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    // Writes all bytes; false when the peer has gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // A whole response with Content-Length and "Connection: close".
    bool respond(int status, std::string_view reason, std::string_view body,
                 std::string_view extra_headers = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                           std::string(extra_headers) + "\r\n";
        return write(head) && write(body);
    }
    // Sleeps on the connection's thread; ends early when the server stops.
    static void pause(std::chrono::milliseconds duration);
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Wakes a stopping server's pauses. Each connection thread knows the signal of its server.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};
inline thread_local StopSignal* t_stop_signal = nullptr;

inline void Connection::pause(std::chrono::milliseconds duration) {
    if (StopSignal* signal = t_stop_signal) {
        std::unique_lock lock(signal->mutex);
        signal->changed.wait_for(lock, duration, [signal] { return signal->stopped; });
    } else {
        std::this_thread::sleep_for(duration);
    }
}

class HttpServer {
public:
    using Handler = std::function<void(const RecordedRequest&, Connection&)>;

    HttpServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0) {
            throw std::runtime_error("test server cannot open a socket");
        }
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0) {
            throw std::runtime_error("test server cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes match the path (the target without its query) exactly; "" matches any path.
    void route(std::string path, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = std::move(handler);
    }

    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(std::string_view target) const { return origin() + std::string(target); }

    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Number of connections accepted so far (whether or not a request head arrived).
    int connections() const { return m_connections.load(); }

    // Stops accepting, unblocks every handler (its socket shut down, its pauses ended) and joins every
    // connection thread. Afterwards no handler runs; `requests()` still answers. Idempotent.
    void stop() {
        if (m_stopping.exchange(true)) {
            return;
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        {
            std::lock_guard lock(m_stop.mutex);
            m_stop.stopped = true;
        }
        m_stop.changed.notify_all();
        std::list<Worker> workers;
        {
            // Sockets are closed under the same lock, so a number shut down here is still ours.
            std::lock_guard lock(m_mutex);
            for (auto& worker : m_workers) {
                if (worker.fd >= 0) {
                    ::shutdown(worker.fd, SHUT_RDWR);
                }
            }
            workers.swap(m_workers);
        }
        for (auto& worker : workers) {
            worker.thread.join();
        }
    }

private:
    void accept_loop() {
        while (!m_stopping) {
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) {
                if (m_stopping) {
                    return;
                }
                continue;
            }
            ++m_connections;
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard lock(m_mutex);
            Worker& worker = m_workers.emplace_back();
            worker.fd = fd;
            worker.thread = std::thread([this, &worker] {
                t_stop_signal = &m_stop;
                serve(worker);
            });
        }
    }

    // One connection: its socket (-1 once closed) and its thread. Held in a list, so the thread's
    // reference to it stays valid while others are added.
    struct Worker {
        int fd = -1;
        std::thread thread;
    };

    void close_connection(Worker& worker) {
        std::lock_guard lock(m_mutex);
        ::close(worker.fd);
        worker.fd = -1;
    }

    void serve(Worker& worker) {
        const int fd = worker.fd; // set before the thread started; only this thread closes it
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) {
                close_connection(worker);
                return;
            }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close_connection(worker);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        head.resize(head.find("\r\n\r\n") + 4);
        RecordedRequest request = parse(head);
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            std::string path = request.target.substr(0, request.target.find('?'));
            auto found = m_routes.find(path);
            if (found == m_routes.end()) {
                found = m_routes.find("");
            }
            if (found != m_routes.end()) {
                handler = found->second;
            }
        }
        Connection connection(fd);
        if (handler) {
            handler(request, connection);
        } else {
            connection.respond(404, "Not Found", "no route");
        }
        ::shutdown(fd, SHUT_WR);
        close_connection(worker);
    }

    static RecordedRequest parse(const std::string& head) {
        RecordedRequest request;
        request.raw = head;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        std::size_t space1 = first.find(' ');
        std::size_t space2 = first.find(' ', space1 + 1);
        request.method = first.substr(0, space1);
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
        std::size_t pos = line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == pos || end == std::string::npos) {
                break;
            }
            std::string line = head.substr(pos, end - pos);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') {
                value.erase(0, 1); // the single space after the colon; the rest is the value as sent
            }
            request.headers.emplace_back(std::move(name), std::move(value));
            pos = end + 2;
        }
        return request;
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    StopSignal m_stop;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
    std::map<std::string, Handler> m_routes;
    std::vector<RecordedRequest> m_requests;
};

} // namespace hub::test
