#include "net/body_reader.hpp"

namespace hub::net {

bool BodyReader::accept(const ResponseHead& head) {
    if (head.content_length && *head.content_length > m_max_bytes) {
        m_too_large = true;
    }
    return !m_too_large;
}

bool BodyReader::append(std::span<const std::uint8_t> chunk) {
    if (m_too_large || chunk.size() > m_max_bytes - m_bytes.size()) {
        m_too_large = true;
        return false;
    }
    m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.end());
    return true;
}

BodyAnswer read_body(HttpClient& client, const Request& request, std::uint64_t max_bytes,
                     const std::function<void(std::uint64_t kept)>& on_kept) {
    BodyAnswer answer{std::nullopt, BodyReader(max_bytes), std::nullopt};
    Handlers handlers;
    handlers.on_head = [&answer](const ResponseHead& head) {
        answer.head = head;
        return head.ok() && answer.body.accept(head);
    };
    handlers.on_chunk = [&answer, &on_kept](std::span<const std::uint8_t> chunk) {
        if (!answer.body.append(chunk)) {
            return false;
        }
        if (on_kept) {
            on_kept(answer.body.size());
        }
        return true;
    };
    auto sent = client.send(request, handlers);
    // Aborted only ever means that one of the handlers above stopped the transfer.
    if (!sent && sent.error().kind != ErrorKind::Aborted) {
        answer.error = std::move(sent.error());
    }
    return answer;
}

} // namespace hub::net
