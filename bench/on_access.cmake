# The on-access scanner's overhead on copies onto a loop-mounted stick (root only).
kvx_add_bench(NAME on_access_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnAccessBench.cpp DEPS kvx_linux kvx_base)
target_include_directories(on_access_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
