# Device control: the rights decision next to a bare walk of its rights.
kvx_add_bench(NAME rights_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RightsBench.cpp DEPS kvx_base kvx_linux)
# Device control: a stick's plug to its unmount under a deny, on the UDisks2 mock.
kvx_add_bench(NAME device_enforcement_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceEnforcementBench.cpp
  DEPS kvx_linux kvx_base Qt5::Core Qt5::DBus)
target_include_directories(device_enforcement_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(device_enforcement_bench PRIVATE
  KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KVX_BINARY_DIR="${CMAKE_BINARY_DIR}")
