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

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The few socket calls that differ between Winsock and POSIX, in one place.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

namespace hub::test::sock {
using Socket = SOCKET;
inline constexpr Socket invalid = INVALID_SOCKET;
inline constexpr int shut_write = SD_SEND;
inline constexpr int shut_both = SD_BOTH;
// Winsock needs WSAStartup before any socket call; once per process, never undone.
inline void start() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw std::runtime_error("test server cannot start Winsock");
    }
}
inline void close(Socket s) {
    ::closesocket(s);
}
// Bytes sent, or <= 0 when the peer has gone (Winsock raises no SIGPIPE).
inline std::ptrdiff_t send_some(Socket s, const char* data, std::size_t size) {
    return ::send(s, data, static_cast<int>(size), 0);
}
inline std::ptrdiff_t recv_some(Socket s, char* data, std::size_t size) {
    return ::recv(s, data, static_cast<int>(size), 0);
}
// > 0 when readable (or closed), 0 on timeout, < 0 on error.
inline int wait_readable(Socket s, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return ::WSAPoll(&p, 1, timeout_ms);
}
inline void set_option(Socket s, int level, int name, int value) {
    ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
} // namespace hub::test::sock
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hub::test::sock {
using Socket = int;
inline constexpr Socket invalid = -1;
inline constexpr int shut_write = SHUT_WR;
inline constexpr int shut_both = SHUT_RDWR;
inline void start() {}
inline void close(Socket s) {
    ::close(s);
}
// Bytes sent, or <= 0 when the peer has gone (no SIGPIPE).
inline std::ptrdiff_t send_some(Socket s, const char* data, std::size_t size) {
    return ::send(s, data, size, MSG_NOSIGNAL);
}
inline std::ptrdiff_t recv_some(Socket s, char* data, std::size_t size) {
    return ::recv(s, data, size, 0);
}
// > 0 when readable (or closed), 0 on timeout, < 0 on error.
inline int wait_readable(Socket s, int timeout_ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}
inline void set_option(Socket s, int level, int name, int value) {
    ::setsockopt(s, level, name, &value, sizeof value);
}
} // namespace hub::test::sock
#endif

namespace hub::test::sock {
// A client socket connected to 127.0.0.1:port, or `invalid`.
inline Socket connect_loopback(int port) {
    start();
    Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == invalid) {
        return invalid;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return invalid;
    }
    return s;
}
} // namespace hub::test::sock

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
    explicit Connection(sock::Socket fd) : m_fd(fd) {}
    // Writes all bytes; false when the peer has gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            std::ptrdiff_t n = sock::send_some(m_fd, bytes.data(), bytes.size());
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
    sock::Socket fd() const { return m_fd; }

private:
    sock::Socket m_fd;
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
        sock::start();
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener == sock::invalid) {
            throw std::runtime_error("test server cannot open a socket");
        }
#ifndef _WIN32
        // On Windows SO_REUSEADDR would let another socket take the same port; its default is safe.
        sock::set_option(m_listener, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0) {
            sock::close(m_listener);
            throw std::runtime_error("test server cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~HttpServer() {
        stop();
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes match the path (the target without its query) exactly; "" matches any path.
    void route(std::string path, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = std::move(handler);
    }

    int port() const {
        return m_port;
    }
    std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(m_port);
    }
    std::string url(std::string_view target) const {
        return origin() + std::string(target);
    }

    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Number of connections accepted so far (whether or not a request head arrived).
    int connections() const {
        return m_connections.load();
    }

    // Stops accepting, unblocks every handler (its socket shut down, its pauses ended) and joins every
    // connection thread. Afterwards no handler runs; `requests()` still answers. Idempotent.
    void stop() {
        if (m_stopping.exchange(true)) {
            return;
        }
        // Shutting the listener down wakes `accept` on Linux; Winsock refuses to shut down a listening
        // socket, so there a connection of our own wakes it, and the acceptor sees `m_stopping`.
        ::shutdown(m_listener, sock::shut_both);
        sock::Socket waker = sock::connect_loopback(m_port);
        m_acceptor.join();
        if (waker != sock::invalid) {
            sock::close(waker);
        }
        sock::close(m_listener);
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
                if (worker.fd != sock::invalid) {
                    ::shutdown(worker.fd, sock::shut_both);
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
            sock::Socket fd = ::accept(m_listener, nullptr, nullptr);
            if (m_stopping) {
                if (fd != sock::invalid) {
                    sock::close(fd);
                }
                return;
            }
            if (fd == sock::invalid) {
                continue;
            }
            ++m_connections;
            sock::set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            std::lock_guard lock(m_mutex);
            Worker& worker = m_workers.emplace_back();
            worker.fd = fd;
            worker.thread = std::thread([this, &worker] {
                t_stop_signal = &m_stop;
                serve(worker);
            });
        }
    }

    // One connection: its socket (`invalid` once closed) and its thread. Held in a list, so the thread's
    // reference to it stays valid while others are added.
    struct Worker {
        sock::Socket fd = sock::invalid;
        std::thread thread;
    };

    void close_connection(Worker& worker) {
        std::lock_guard lock(m_mutex);
        sock::close(worker.fd);
        worker.fd = sock::invalid;
    }

    // Waits up to 10 s for bytes (or the peer's end) on a connection; false on timeout, error or stop.
    // The wait is sliced: shutting a socket down wakes `poll` on Linux but not `WSAPoll`.
    bool wait_for_bytes(sock::Socket fd) const {
        for (int waited = 0; waited < 10000 && !m_stopping; waited += 50) {
            int ready = sock::wait_readable(fd, 50);
            if (ready != 0) {
                return ready > 0;
            }
        }
        return false;
    }

    void serve(Worker& worker) {
        const sock::Socket fd = worker.fd; // set before the thread started; only this thread closes it
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!wait_for_bytes(fd)) {
                close_connection(worker);
                return;
            }
            std::ptrdiff_t n = sock::recv_some(fd, buffer, sizeof buffer);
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
        ::shutdown(fd, sock::shut_write);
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

    sock::Socket m_listener = sock::invalid;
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
