// The registry export reader: any bytes as a document, asked for the keys discovery reads and for a
// key named by the input itself.

#include "fuzz_input.hpp"
#include "platform/reg_file.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string document = platform::regfile::decode_document(input);
    for (std::string_view key : {
             "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Talvex",
             "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orrin",
             "HKEY_LOCAL_MACHINE",
         }) {
        if (auto values = platform::regfile::find_key(document, key)) {
            for (const auto& [name, value] : *values) {
                HUB_FUZZ_CHECK(value.kind != platform::regfile::ValueKind::Other || value.text.empty());
            }
        }
    }
    // A key path taken from the document's own first line after the header.
    auto lines = fuzz::split(document, '\n', 3);
    std::string_view key = lines[2];
    if (key.size() > 2 && key.front() == '[') {
        (void)platform::regfile::find_key(document, key.substr(1, key.find(']') - 1));
    }
    return 0;
}
