# Paste decisions: a focus decision next to memcpy and QHash; the watchers'
# idle CPU next to a thread blocked in poll.
kvx_add_bench(NAME paste_decision_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PasteDecisionBench.cpp
  DEPS kvx_notifier)
target_include_directories(paste_decision_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/linux)
target_compile_definitions(paste_decision_bench PRIVATE KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KVX_BINARY_DIR="${CMAKE_BINARY_DIR}")
