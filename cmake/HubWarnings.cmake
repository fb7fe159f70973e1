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
if(HUB_SANITIZE)
  target_compile_options(hub_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  target_link_options(hub_warnings INTERFACE -fsanitize=address,undefined)
endif()
# Fuzzing: every library instrumented for coverage and checked by the sanitizers; the fuzz targets
# link libFuzzer's main (fuzz/CMakeLists.txt).
if(HUB_FUZZ)
  target_compile_options(hub_warnings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(hub_warnings INTERFACE -fsanitize=address,undefined)
endif()
