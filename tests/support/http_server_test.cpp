// The test server's own guarantee: stopping it leaves no handler running, however it is blocked.

#include "support/http_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace hub::test {
namespace {

using namespace std::chrono_literals;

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
    std::vector<sock::Socket> clients;
    for (const char* path : {"/endless", "/paused"}) {
        clients.push_back(sock::connect_loopback(server.port()));
        ASSERT_NE(clients.back(), sock::invalid);
        const std::string head = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(sock::send_some(clients.back(), head.data(), head.size()),
                  static_cast<std::ptrdiff_t>(head.size()));
    }
    clients.push_back(sock::connect_loopback(server.port())); // and one that never sends a request head
    ASSERT_NE(clients.back(), sock::invalid);
    test::wait_until([&] { return server.requests().size() >= 2 && server.connections() >= 3; });
    ASSERT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(server.connections(), 3);

    server.stop(); // without unblocking, this would wait for a peer that never reads, or an hour
    EXPECT_EQ(returned.load(), 2);
    for (sock::Socket fd : clients) {
        sock::close(fd);
    }
}

} // namespace
} // namespace hub::test
