#pragma once
// The command bridge's messages, as both window backends read and write them.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace hub {

// Whether a call's reported sender address is the document the webview shows now. A call that races
// a navigation (the sender has gone) or carries no address is not considered at all.
bool is_current_document(std::string_view sender, std::string_view current);

// One call from the page as a web message: {"id":N,"cmd":NAME,"args":VALUE,"doc":TOKEN}, where N is
// the page's call number, NAME the command, VALUE its arguments (any JSON; absent means {}) and
// TOKEN the bridge's token of the calling document.
struct BridgeCall {
    std::uint64_t id = 0;
    std::string command;
    Json args;
    std::string document;
};

// Where the answer to a call goes: its call number in the document that made it. Call numbers start
// again at 1 in every document, so the number alone would let an answer that outlived a reload settle
// the new document's call.
struct AnswerAddress {
    std::uint64_t id = 0;
    std::string document;
};

// Reads a call from the web message's JSON text. The text is parsed with the limits on size and
// depth that apply to everything a page sends. Failure: a text saying what is wrong; whatever of the
// call number and document token could be read is kept in `reply_to`, so the page can still be
// answered.
Result<BridgeCall> parse_bridge_call(std::string_view message, AnswerAddress& reply_to);

// The answer to a call: {"id":N,"ok":BOOL,"value":VALUE,"document":TOKEN}. The page half settles
// it only in the document whose token it names.
std::string bridge_answer(const AnswerAddress& to, bool ok, const Json& value);

} // namespace hub
