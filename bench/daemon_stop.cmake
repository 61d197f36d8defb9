# The daemon's stop while a server request is pending (root only).
kvx_add_bench(NAME daemon_stop_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DaemonStopBench.cpp DEPS Kvx::JsonCpp)
target_include_directories(daemon_stop_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(daemon_stop_bench PRIVATE KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KVX_BINARY_DIR="${CMAKE_BINARY_DIR}" KVX_DAEMON_BINARY="$<TARGET_FILE:kvx-client-daemon>")
add_dependencies(daemon_stop_bench kvx-client-daemon)
