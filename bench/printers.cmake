# Printer control: one rights pass over unchanged queues next to `lpstat -v`
# (root only: a private cupsd).
kvx_add_bench(NAME cups_controller_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CupsControllerBench.cpp
  DEPS kvx_linux kvx_base)
target_include_directories(cups_controller_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/linux)
target_compile_definitions(cups_controller_bench PRIVATE KVX_BINARY_DIR="${CMAKE_BINARY_DIR}"
  KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
