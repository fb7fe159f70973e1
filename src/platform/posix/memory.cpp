#include "platform/memory.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace hub::platform {

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // madvise wants whole pages: advise the pages lying entirely inside the buffer.
    // The rounding works on the address as a number; the advised pointer is derived from `data`.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (address + page - 1) / page * page;
    const auto end = (address + size) / page * page;
    if (end > begin) {
        (void)::madvise(static_cast<char*>(data) + (begin - address), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

} // namespace hub::platform
