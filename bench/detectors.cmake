kvx_add_bench(NAME word_list_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WordListBench.cpp DEPS kvx_cap_detectors kvx_cap_scanner)
kvx_add_bench(NAME predefined_detectors_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PredefinedDetectorsBench.cpp DEPS kvx_cap_detectors)
