# Compiler flags shared by every target of the project, applied per target.
add_library(hub_warnings INTERFACE)
if(MSVC)
  target_compile_options(hub_warnings INTERFACE /W4 $<$<BOOL:${HUB_WERROR}>:/WX>)
else()
  target_compile_options(hub_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<BOOL:${HUB_WERROR}>:-Werror>)
endif()
# Sanitizers: address and undefined behaviour, any undefined behaviour fatal.
if(HUB_SANITIZE OR HUB_FUZZ)
  target_compile_options(hub_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  target_link_options(hub_warnings INTERFACE -fsanitize=address,undefined)
endif()
# Fuzzing: every library also instrumented for coverage; only the fuzz targets link libFuzzer's main
# (fuzz/CMakeLists.txt), so the same build runs the unit tests under the sanitizers as well.
if(HUB_FUZZ)
  target_compile_options(hub_warnings INTERFACE -fsanitize=fuzzer-no-link)
endif()
