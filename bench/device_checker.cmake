# Device checker: one cycle with 1 and 10 logind sessions, and the console-user
# lookup next to `busctl call ListSessions`, against the same logind mock.
kvx_add_bench(NAME device_checker_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceCheckerBench.cpp
  DEPS kvx_linux kvx_base Qt5::Core Qt5::DBus)
target_include_directories(device_checker_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/linux)
target_compile_definitions(device_checker_bench PRIVATE KVX_BINARY_DIR="${CMAKE_BINARY_DIR}"
  KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
