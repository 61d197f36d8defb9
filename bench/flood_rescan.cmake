# How long a card copy stays on the stick after a flood of writes (root only).
kvx_add_bench(NAME flood_rescan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FloodRescanBench.cpp DEPS kvx_linux kvx_base)
target_include_directories(flood_rescan_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
