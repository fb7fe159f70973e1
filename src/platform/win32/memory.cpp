#include "platform/memory.hpp"

namespace hub::platform {

// Large pages on Windows need a privilege users do not hold; the default pages serve.
void advise_large_buffer(void*, std::size_t) {}

} // namespace hub::platform
