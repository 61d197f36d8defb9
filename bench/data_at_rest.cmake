# Directory walk and scan-job discovery next to find(1), the scan pass over
# unchanged files, and the scan cache's hashing next to md5sum.
kvx_add_bench(NAME data_at_rest_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataAtRestBench.cpp DEPS kvx_data_at_rest)
