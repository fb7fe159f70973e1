// The test server's own guarantee: stopping it leaves no handler running, however it is blocked.

#include "support/http_server.hpp"

#include <gtest/gtest.h>

namespace hub::test {
namespace {

using namespace std::chrono_literals;

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(HttpServer, StopUnblocksEveryHandlerAndJoinsItsThread) {
    std::atomic<int> returned{0}; // declared before the server: outlives its threads
    HttpServer server;
    // A client that never reads: the handler ends up blocked in send.
    server.route("/endless", [&returned](const RecordedRequest&, Connection& c) {
        const std::string block(std::size_t{64} * 1024, 'x');
        while (c.write(block)) {
        }
        ++returned;
    });
    server.route("/paused", [&returned](const RecordedRequest&, Connection&) {
        Connection::pause(std::chrono::hours(1));
        ++returned;
    });
    std::vector<int> clients;
    for (const char* path : {"/endless", "/paused"}) {
        clients.push_back(connect_to(server.port()));
        ASSERT_GE(clients.back(), 0);
        const std::string head = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(clients.back(), head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
    }
    clients.push_back(connect_to(server.port())); // and one that never sends a request head
    ASSERT_GE(clients.back(), 0);
    for (int waited = 0; (server.requests().size() < 2 || server.connections() < 3) && waited < 3000;
         ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(server.connections(), 3);

    server.stop(); // without unblocking, this would wait for a peer that never reads, or an hour
    EXPECT_EQ(returned.load(), 2);
    for (int fd : clients) {
        ::close(fd);
    }
}

} // namespace
} // namespace hub::test
