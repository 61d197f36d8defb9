# Directory walk next to find(1), and the scan cache's hashing next to md5sum.
kvx_add_bench(NAME data_at_rest_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataAtRestBench.cpp DEPS kvx_data_at_rest)
