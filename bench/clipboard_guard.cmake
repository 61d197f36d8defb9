# Clipboard guard: a capture next to sha256sum; a scan through the channel
# next to plain socket round trips.
kvx_add_bench(NAME clipboard_guard_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipboardGuardBench.cpp
  DEPS kvx_notifier)
target_include_directories(clipboard_guard_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
