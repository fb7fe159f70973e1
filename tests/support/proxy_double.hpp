#pragma once
// A forwarding proxy on 127.0.0.1 for tests: plain requests ("GET http://host:port/path") are sent on
// to the origin, CONNECT requests get a tunnel. Every host is reached on 127.0.0.1, so a test can ask
// for https://downloads.example:PORT and land on its own server. It may ask for Basic
// authentication, and counts what it carried.

#include "support/http_server.hpp"

#include <atomic>
#include <string>

namespace hub::test {

class ProxyDouble {
public:
    // With credentials ("user:password"), requests without them get 407.
    explicit ProxyDouble(std::optional<std::string> credentials = std::nullopt)
        : m_expected(credentials ? "Basic " + base64(*credentials) : std::string()) {
        m_server.route(
            "", [this](const RecordedRequest& request, Connection& client) { carry(request, client); });
    }
    ~ProxyDouble() { m_server.stop(); }
    ProxyDouble(const ProxyDouble&) = delete;
    ProxyDouble& operator=(const ProxyDouble&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
    int port() const { return m_server.port(); }
    int forwarded() const { return m_forwarded.load(); } // plain requests carried to an origin
    int tunnels() const {
        return m_tunnels.load();
    } // CONNECT requests let through (502 when nothing listens)
    int refused() const { return m_refused.load(); } // 407 answers
    std::vector<RecordedRequest> requests() { return m_server.requests(); }

private:
    static std::string base64(std::string_view text) {
        static constexpr char k_alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < text.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                               (static_cast<unsigned char>(text[i + 1]) << 8) |
                               static_cast<unsigned char>(text[i + 2]);
            out += {k_alphabet[(v >> 18) & 63], k_alphabet[(v >> 12) & 63], k_alphabet[(v >> 6) & 63],
                    k_alphabet[v & 63]};
        }
        if (i + 1 == text.size()) {
            const unsigned v = static_cast<unsigned char>(text[i]) << 16;
            out += {k_alphabet[(v >> 18) & 63], k_alphabet[(v >> 12) & 63], '=', '='};
        } else if (i + 2 == text.size()) {
            const unsigned v =
                (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
            out += {k_alphabet[(v >> 18) & 63], k_alphabet[(v >> 12) & 63], k_alphabet[(v >> 6) & 63], '='};
        }
        return out;
    }

    // The port of "host:port" or of "http://host:port/..." (80 when none is written).
    static int port_of(std::string target) {
        if (auto scheme = target.find("://"); scheme != std::string::npos) {
            target = target.substr(scheme + 3);
            target = target.substr(0, target.find('/'));
        }
        const auto colon = target.rfind(':');
        return colon == std::string::npos ? 80 : std::stoi(target.substr(colon + 1));
    }

    void carry(const RecordedRequest& request, Connection& client) {
        if (!m_expected.empty() && request.header("proxy-authorization") != m_expected) {
            ++m_refused;
            client.respond(407, "Proxy Authentication Required", "",
                           "Proxy-Authenticate: Basic realm=\"test\"\r\n");
            return;
        }
        if (request.method == "CONNECT") {
            ++m_tunnels;
        }
        const sock::Socket origin = sock::connect_loopback(port_of(request.target));
        if (origin == sock::invalid) {
            client.respond(502, "Bad Gateway", "");
            return;
        }
        if (request.method == "CONNECT") {
            client.write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            ++m_forwarded;
            // The request line in origin form; the proxy's own headers stay here.
            std::string path = request.target.substr(request.target.find("://") + 3);
            path = path.find('/') == std::string::npos ? "/" : path.substr(path.find('/'));
            std::string head = request.method + " " + path + " HTTP/1.1\r\n";
            for (const auto& [name, value] : request.headers) {
                if (!name.starts_with("proxy-")) {
                    head.append(name).append(": ").append(value).append("\r\n");
                }
            }
            head += "\r\n";
            Connection(origin).write(head);
        }
        relay(client.fd(), origin);
        sock::close(origin);
    }

    // Copies bytes both ways until either side closes (or the server stops).
    static void relay(sock::Socket a, sock::Socket b) {
        char buffer[16384];
        for (int idle = 0; idle < 10000;) {
            bool moved = false;
            for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                const int ready = sock::wait_readable(from, 5);
                if (ready < 0) {
                    return;
                }
                if (ready == 0) {
                    continue;
                }
                const std::ptrdiff_t n = sock::recv_some(from, buffer, sizeof buffer);
                if (n <= 0 || !Connection(to).write(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    ::shutdown(to, sock::shut_write);
                    return;
                }
                moved = true;
            }
            idle = moved ? 0 : idle + 10;
        }
    }

    std::string m_expected;
    std::atomic<int> m_forwarded{0};
    std::atomic<int> m_tunnels{0};
    std::atomic<int> m_refused{0};
    HttpServer m_server; // last: its handlers use the members above
};

} // namespace hub::test
