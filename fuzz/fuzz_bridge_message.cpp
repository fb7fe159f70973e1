// The command bridge's web messages: any text is read without crashing, and the answer written for
// whatever was read is JSON the page can read back, with the call's number and its document.

#include "bridge/bridge_message.hpp"
#include "fuzz_input.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnswerAddress to;
    auto call = parse_bridge_call(fuzz::as_text(data, size), to);
    if (call) {
        HUB_FUZZ_CHECK(call->id == to.id && call->document == to.document);
    }
    const std::string answer = bridge_answer(to, call.has_value(), call ? call->args : Json(call.error()));
    // The page reads it with JSON.parse, which has no depth limit of its own; neither does this.
    Json read = Json::parse(answer, nullptr, false);
    HUB_FUZZ_CHECK(read.is_object() && read["id"] == to.id && read["ok"] == call.has_value());
    if (!to.document.empty()) {
        HUB_FUZZ_CHECK(read["document"] == to.document);
    }
    return 0;
}
