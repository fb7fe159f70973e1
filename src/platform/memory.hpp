#pragma once
// Hints about memory use.

#include <cstddef>

namespace hub::platform {

// Asks the system to back a large buffer that is about to be filled with large pages, so that filling
// it takes a few hundred page faults instead of tens of thousands. Best effort: does nothing where the
// system offers no such hint. Call it before the buffer's pages are first touched.
void advise_large_buffer(void* data, std::size_t size);

} // namespace hub::platform
