# Device monitors: UDisks2 round trips of the disk manager against the mock.
kvx_add_bench(NAME device_monitor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceMonitorBench.cpp
  DEPS kvx_devmon Qt5::Core Qt5::DBus)
target_include_directories(device_monitor_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(device_monitor_bench PRIVATE
  KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KVX_BINARY_DIR="${CMAKE_BINARY_DIR}")
