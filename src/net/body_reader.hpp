#pragma once
// Response bodies read whole into memory, never past a limit: a page's error text, a signature, the
// update feed's manifest, a Hub update. A peer that announces or sends more than the caller's limit
// gets the transfer stopped instead of the program's memory.
//
//   auto answer = net::read_body(client, request, 1 << 20);
//   if (!answer.head)               ... no answer: answer.error says why
//   else if (!answer.head->ok())    ... a status outside 2xx: its body was not read
//   else if (answer.body.too_large()) ... more than the limit, announced or sent: reading stopped
//   else if (answer.error)          ... the body failed part-way
//   else                            use(answer.body.text());
//
// A BodyReader alone collects a body inside a transfer whose handlers do more, such as the app
// installer's download, which keeps the body of a non-2xx answer to show it.

#include "net/http_client.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hub::net {

class BodyReader {
public:
    explicit BodyReader(std::uint64_t max_bytes) : m_max_bytes(max_bytes) {}

    // Whether the length the head announces (if any) fits; a longer one marks the body too large.
    bool accept(const ResponseHead& head);
    // Keeps a chunk. False, keeping none of it, when the body would grow past the limit.
    bool append(std::span<const std::uint8_t> chunk);

    // Forgets the bytes kept (a download that starts over).
    void clear() {
        m_bytes.clear();
        m_too_large = false;
    }

    bool too_large() const { return m_too_large; }
    std::uint64_t size() const { return m_bytes.size(); }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    // The bytes as they came, in a string (no decoding).
    std::string text() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }
    std::vector<std::uint8_t> take_bytes() { return std::move(m_bytes); }

private:
    std::uint64_t m_max_bytes;
    std::vector<std::uint8_t> m_bytes;
    bool m_too_large = false;
};

struct BodyAnswer {
    std::optional<ResponseHead> head; // the final answer's head, once it arrived
    BodyReader body;                  // read only for a 2xx answer
    std::optional<HttpError> error;   // no answer, or the body failed part-way (never a stop of our own)

    // A 2xx answer whose body arrived whole within the limit.
    bool complete() const { return head && head->ok() && !body.too_large() && !error; }
};

// Sends a GET and reads the body of a 2xx answer whole, up to max_bytes; the body of any other answer
// is left unread. on_kept, when given, sees the count of bytes kept after each chunk.
BodyAnswer read_body(HttpClient& client, const Request& request, std::uint64_t max_bytes,
                     const std::function<void(std::uint64_t kept)>& on_kept = {});

} // namespace hub::net
