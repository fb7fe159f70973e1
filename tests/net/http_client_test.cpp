// The HTTP client against real servers on 127.0.0.1.

#include "net/body_reader.hpp"
#include "net/http_client.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

namespace hub::net {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::HttpServer;
using test::RecordedRequest;

HttpClient make_client(ClientOptions options = {}) {
    auto client = HttpClient::build(options);
    if (!client) {
        throw std::runtime_error(client.error());
    }
    return std::move(*client);
}

struct Collected {
    std::vector<std::string> calls; // "head 200 len=10", "chunk 4", ...
    std::string body;
};

Handlers collecting(Collected& out) {
    Handlers handlers;
    handlers.on_head = [&out](const ResponseHead& head) {
        out.calls.push_back(
            "head " + std::to_string(head.status) +
            " len=" + (head.content_length ? std::to_string(*head.content_length) : std::string("none")));
        return true;
    };
    handlers.on_chunk = [&out](std::span<const std::uint8_t> chunk) {
        out.calls.push_back("chunk " + std::to_string(chunk.size()));
        out.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    return handlers;
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
    HttpServer server;
    return server.port();
}

TEST(HttpClient, StreamsTheBodyChunkByChunkAfterTheHead) {
    HttpServer server;
    server.route("/file", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabcd");
        Connection::pause(300ms);
        c.write("efghij");
    });
    Collected out;
    auto head = make_client().send({server.url("/file")}, collecting(out));
    ASSERT_TRUE(head.has_value()) << head.error().description;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->url, server.url("/file"));
    EXPECT_EQ(out.calls, (std::vector<std::string>{"head 200 len=10", "chunk 4", "chunk 6"}));
    EXPECT_EQ(out.body, "abcdefghij");
}

TEST(HttpClient, ReportsHeadWithoutLengthAndEmptyBodies) {
    HttpServer server;
    server.route("/chunked", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
                "close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    });
    server.route("/close-delimited", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nxyz");
    });
    server.route("/empty", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", ""); });
    auto client = make_client();
    struct Case {
        std::string path;
        std::vector<std::string> calls;
    } cases[] = {
        {"/chunked", {"head 200 len=none", "chunk 3"}},
        {"/close-delimited", {"head 200 len=none", "chunk 3"}},
        {"/empty", {"head 200 len=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Collected out;
        auto head = client.send({server.url(c.path)}, collecting(out));
        ASSERT_TRUE(head.has_value()) << head.error().description;
        EXPECT_EQ(out.calls, c.calls);
    }
}

TEST(HttpClient, NonSuccessAnswersAreResponsesWithTheirBody) {
    HttpServer server;
    server.route("/missing",
                 [](const RecordedRequest&, Connection& c) { c.respond(404, "Nope", "missing"); });
    Collected out;
    auto head = make_client().send({server.url("/missing")}, collecting(out));
    ASSERT_TRUE(head.has_value()) << head.error().description;
    EXPECT_EQ(head->status, 404);
    EXPECT_FALSE(head->ok());
    EXPECT_EQ(out.body, "missing");
}

TEST(HttpClient, StatusTextUsesStandardReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
    HttpServer server;
    server.route("", [&server](const RecordedRequest& request, Connection& c) {
        int hop = std::stoi(request.target.substr(std::string("/hop/").size()));
        if (hop == 0) {
            c.respond(200, "OK", "arrived");
        } else {
            c.respond(302, "Found", "",
                      "Location: " + server.url("/hop/" + std::to_string(hop - 1)) + "\r\n");
        }
    });
    auto client = make_client();
    auto ten = read_body(client, {server.url("/hop/10")}, 100);
    ASSERT_TRUE(ten.complete());
    EXPECT_EQ(ten.body.text(), "arrived");
    EXPECT_EQ(ten.head->url, server.url("/hop/0"));

    auto eleven = read_body(client, {server.url("/hop/11")}, 100);
    EXPECT_FALSE(eleven.head.has_value());
    ASSERT_TRUE(eleven.error.has_value());
    EXPECT_EQ(eleven.error->kind, ErrorKind::Redirect);
    EXPECT_EQ(eleven.error->description, "error following redirect for url (" + server.url("/hop/1") + ")");
}

TEST(HttpClient, DescribesFailuresBeforeAndDuringTheBody) {
    HttpServer server;
    server.route("/dropped", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
    });
    server.route("/silent", [](const RecordedRequest&, Connection&) { Connection::pause(3s); });
    server.route("/stalls", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nsome");
        Connection::pause(3s);
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    auto client = make_client({.stall_timeout = 1s});
    struct Case {
        std::string url;
        ErrorKind kind;
        std::string phrase;
        std::vector<std::string> calls;
    } cases[] = {
        {refused, ErrorKind::Send, "error sending request", {}},
        {server.url("/silent"), ErrorKind::Send, "error sending request", {}},
        {server.url("/dropped"),
         ErrorKind::Body,
         "request or response body error",
         {"head 200 len=100", "chunk 7"}},
        {server.url("/stalls"),
         ErrorKind::Body,
         "request or response body error",
         {"head 200 len=100", "chunk 4"}},
        {"http://127.0.0.1:99999/x", ErrorKind::Builder, "builder error", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Collected out;
        auto head = client.send({c.url}, collecting(out));
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind, c.kind);
        EXPECT_EQ(head.error().description, c.phrase + " for url (" + c.url + ")");
        EXPECT_EQ(out.calls, c.calls);
    }
}

TEST(BodyReader, ReadsWholeBodiesWithinTheLimitOnly) {
    HttpServer server;
    auto in_two_pieces = [](std::string head, std::string first, std::string second) {
        return [=](const RecordedRequest&, Connection& c) {
            c.write(head + first);
            Connection::pause(200ms);
            c.write(second);
        };
    };
    server.route("/exact", in_two_pieces("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n",
                                         "abcd", "efghij"));
    server.route("/announced",
                 [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "abcdefghijk"); });
    server.route("/grows", in_two_pieces("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "abcdef", "ghijk"));
    server.route("/missing",
                 [](const RecordedRequest&, Connection& c) { c.respond(404, "Not Found", "missing"); });
    server.route("/dropped", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\npartial");
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    struct Case {
        std::string url;
        std::optional<int> status;
        bool complete;
        bool too_large;
        std::optional<ErrorKind> error;
        std::string body;
        std::vector<std::uint64_t> kept;
    } cases[] = {
        {server.url("/exact"), 200, true, false, std::nullopt, "abcdefghij", {4, 10}},
        {server.url("/announced"), 200, false, true, std::nullopt, "", {}},
        {server.url("/grows"), 200, false, true, std::nullopt, "abcdef", {6}},
        {server.url("/missing"), 404, false, false, std::nullopt, "", {}},
        {server.url("/dropped"), 200, false, false, ErrorKind::Body, "partial", {7}},
        {refused, std::nullopt, false, false, ErrorKind::Send, "", {}},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<std::uint64_t> kept;
        auto answer = read_body(client, {c.url}, 10, [&kept](std::uint64_t n) { kept.push_back(n); });
        EXPECT_EQ(answer.head ? std::optional<int>(answer.head->status) : std::nullopt, c.status);
        EXPECT_EQ(answer.complete(), c.complete);
        EXPECT_EQ(answer.body.too_large(), c.too_large);
        EXPECT_EQ(answer.error ? std::optional<ErrorKind>(answer.error->kind) : std::nullopt, c.error);
        EXPECT_EQ(answer.body.text(), c.body);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(HttpClient, RejectsControlCharactersInHeadersBeforeSending) {
    HttpServer server;
    server.route("", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "x"); });
    auto client = make_client();
    const std::string bad_values[] = {"secret\r\nX-Injected: 1",  "secret\nX: 1", "secret\r",
                                      std::string("sec\0ret", 7), "sec\x01ret",   "sec\x7fret"};
    for (const auto& value : bad_values) {
        SCOPED_TRACE(testing::PrintToString(value));
        Request request{server.url("/file")};
        request.add_header("Authorization", "Bearer " + value);
        auto head = client.send(request, {});
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind, ErrorKind::Builder);
        EXPECT_EQ(head.error().description, "builder error for url (" + server.url("/file") + ")");
    }
    Request bad_name{server.url("/file")};
    bad_name.add_header("X Bad", "v");
    EXPECT_EQ(client.send(bad_name, {}).error().kind, ErrorKind::Builder);
    EXPECT_EQ(server.connections(), 0);

    // Tabs and text beyond ASCII are legal header values.
    Request fine{server.url("/file")};
    fine.add_header("X-Note", "a\tb \xc3\xa9");
    EXPECT_TRUE(client.send(fine, {}).has_value());
}

TEST(HttpClient, SendsHeadersInOrderAsGivenAndNoDefaultsOfItsOwn) {
    HttpServer server;
    server.route("", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "x"); });
    Request request{server.url("/file")};
    request.add_header("Authorization", "Bearer ")
        .add_header("Cookie", "CF_Authorization=")
        .add_header("Accept", "application/json");
    ASSERT_TRUE(make_client().send(request, {}).has_value());
    auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_NE(recorded.raw.find(
                  "Authorization: Bearer \r\nCookie: CF_Authorization=\r\nAccept: application/json\r\n"),
              std::string::npos)
        << recorded.raw;
    EXPECT_FALSE(recorded.header("user-agent").has_value());
    EXPECT_FALSE(recorded.header("accept-encoding").has_value());
}

TEST(HttpClient, DropsCredentialsOnRedirectToAnotherPortOnly) {
    HttpServer storage;
    storage.route("", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "bytes"); });
    HttpServer site;
    site.route("/other-port", [&storage](const RecordedRequest&, Connection& c) {
        c.respond(302, "Found", "", "Location: " + storage.url("/blob") + "\r\n");
    });
    site.route("/same-port", [&site](const RecordedRequest&, Connection& c) {
        c.respond(301, "Moved Permanently", "", "Location: " + site.url("/here") + "\r\n");
    });
    site.route("/here", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "bytes"); });

    auto client = make_client();
    for (std::string path : {"/other-port", "/same-port"}) {
        Request request{site.url(path)};
        request.add_header("Authorization", "Bearer s3cret").add_header("Cookie", "CF_Authorization=c00kie");
        request.add_header("X-Trace", "t1");
        auto answer = read_body(client, request, 100);
        ASSERT_TRUE(answer.complete());
        EXPECT_EQ(answer.body.text(), "bytes");
    }
    auto first = site.requests();
    ASSERT_EQ(first.size(), 3u);
    for (const auto& request : first) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.header("authorization"), "Bearer s3cret");
        EXPECT_EQ(request.header("cookie"), "CF_Authorization=c00kie");
    }
    auto moved = storage.requests();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE(moved[0].header("authorization").has_value()) << moved[0].raw;
    EXPECT_FALSE(moved[0].header("cookie").has_value()) << moved[0].raw;
    EXPECT_EQ(moved[0].header("x-trace"), "t1");
}

TEST(HttpClient, HandlersCanStopTheTransfer) {
    HttpServer server;
    server.route(
        "", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", std::string(100000, 'x')); });
    auto client = make_client();
    Handlers stop_at_head;
    stop_at_head.on_head = [](const ResponseHead&) { return false; };
    EXPECT_EQ(client.send({server.url("/a")}, stop_at_head).error().kind, ErrorKind::Aborted);
    int chunks = 0;
    Handlers stop_at_chunk;
    stop_at_chunk.on_chunk = [&chunks](std::span<const std::uint8_t>) { return ++chunks < 1; };
    EXPECT_EQ(client.send({server.url("/b")}, stop_at_chunk).error().kind, ErrorKind::Aborted);
    EXPECT_EQ(chunks, 1);

    // A handler's exception reaches the caller, not libcurl's C frames, and the client stays usable.
    Handlers throw_at_head;
    throw_at_head.on_head = [](const ResponseHead&) -> bool { throw std::runtime_error("from on_head"); };
    Handlers throw_at_chunk;
    throw_at_chunk.on_chunk = [](std::span<const std::uint8_t>) -> bool { throw std::bad_alloc(); };
    EXPECT_THROW(client.send({server.url("/c")}, throw_at_head), std::runtime_error);
    EXPECT_THROW(client.send({server.url("/d")}, throw_at_chunk), std::bad_alloc);
    EXPECT_TRUE(client.send({server.url("/e")}, {}).has_value());
}

TEST(HttpClient, HttpsOnlyAndPlainHttpToLoopbackWhenAllowed) {
    struct Case {
        const char* address;
        bool strict; // without loopback http
        bool loopback;
    } cases[] = {
        {"https://downloads.corvane.example/x", true, true},
        {"HTTPS://Downloads.Corvane.Example", true, true},
        {"http://127.0.0.1:5175/download", false, true},
        {"http://127.9.0.1/", false, true},
        {"http://localhost:5174/hub", false, true},
        {"http://qa.LOCALHOST:5174/hub", false, true},
        {"http://[::1]:80/", false, true},
        {"http://127.0.0.1.example.com/", false, false},
        {"http://localhost.example.com/", false, false},
        {"http://128.0.0.1/", false, false},
        {"http://downloads.corvane.example/x", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///etc/passwd", false, false},
        {"127.0.0.1:5174/x", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_permitted_address(c.address, false), c.strict);
        EXPECT_EQ(is_permitted_address(c.address, true), c.loopback);
    }

    HttpServer server;
    server.route("/to-remote", [](const RecordedRequest&, Connection& c) {
        c.respond(302, "Found", "", "Location: http://downloads.corvane.example/x\r\n");
    });
    server.route("/to-ftp", [](const RecordedRequest&, Connection& c) {
        c.respond(302, "Found", "", "Location: ftp://127.0.0.1/x\r\n");
    });
    server.route("/relative", [](const RecordedRequest&, Connection& c) {
        c.respond(302, "Found", "", "Location: /here\r\n");
    });
    server.route("/here", [](const RecordedRequest&, Connection& c) { c.respond(200, "OK", "here"); });

    // A production build: nothing but https, so the loopback server is never asked.
    auto strict = make_client({.loopback_http = false});
    auto refused = strict.send({server.url("/here")}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Builder);
    EXPECT_TRUE(server.requests().empty());

    // A development build: loopback over http, but no redirect away from https or loopback.
    auto client = make_client({.loopback_http = true});
    for (const char* path : {"/to-remote", "/to-ftp"}) {
        SCOPED_TRACE(path);
        auto head = client.send({server.url(path)}, {});
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind, ErrorKind::Redirect);
        EXPECT_EQ(head.error().description, "error following redirect for url (" + server.url(path) + ")");
    }
    Collected out;
    auto followed = client.send({server.url("/relative")}, collecting(out));
    ASSERT_TRUE(followed.has_value()) << followed.error().description;
    EXPECT_EQ(out.body, "here");
}

TEST(HttpClient, ATotalLimitEndsATrickle) {
    HttpServer server;
    server.route("/trickle", [](const RecordedRequest&, Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 30; ++i) {
            Connection::pause(100ms);
            c.write("x");
        }
    });
    auto client = make_client({.stall_timeout = 2s}); // a byte every 100 ms never stalls
    Request request{server.url("/trickle")};
    request.total_timeout = 700ms;
    const auto start = std::chrono::steady_clock::now();
    Collected out;
    auto head = client.send(request, collecting(out));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, ErrorKind::Body);
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 2500ms);
    EXPECT_LT(out.body.size(), 15u);
}

} // namespace
} // namespace hub::net
