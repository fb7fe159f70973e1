#pragma once
// The control channel: a loopback TCP connection to the test, named by HUB_WEBVIEW2_STANDIN
// (host:port). One JSON object a line each way. The stand-in reports what the program does
// ({"report": KIND, ...}) and answers the test's commands ({"cmd": NAME, "id": N, ...}) with
// {"reply": N, "ok": ...}.

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <winsock2.h>

namespace standin {

using Json = nlohmann::json;

class Channel {
public:
    // The process's channel. On first use it connects, says hello and waits for the test's
    // start-up configuration; null when HUB_WEBVIEW2_STANDIN is unset or the test cannot be reached.
    static Channel* get();

    const Json& config() const { return m_config; }

    // Sends one report; safe from any thread.
    void report(const std::string& kind, Json fields = Json::object());
    void reply(const Json& command, Json fields = Json::object());
    void reply_error(const Json& command, const std::string& error);

    // Starts the reader thread: each command read is handed to `deliver` there.
    void start_reading(std::function<void(Json)> deliver);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    explicit Channel(SOCKET sock) : m_socket(sock) {}
    ~Channel() = default;
    bool handshake();
    bool read_line(std::string& line);
    void send_line(const Json& message);

    SOCKET m_socket;
    std::mutex m_write;
    std::string m_buffered;
    Json m_config = Json::object();
    std::atomic<bool> m_reading{false};
};

} // namespace standin
