# The fanotify monitor's cost for the accessing process (root only).
kvx_add_bench(NAME fs_monitor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilesystemMonitorBench.cpp DEPS kvx_linux)
target_include_directories(fs_monitor_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
