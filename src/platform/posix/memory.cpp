#include "platform/memory.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace hub::platform {

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // madvise wants whole pages: advise the pages lying entirely inside the buffer.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > begin) {
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

} // namespace hub::platform
