kvx_add_bench(NAME word_list_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WordListBench.cpp DEPS kvx_cap_detectors)
