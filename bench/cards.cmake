kvx_add_bench(NAME card_scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PaymentCardBench.cpp DEPS kvx_cap_detectors)
kvx_add_bench(NAME regex_detector_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegexDetectorBench.cpp DEPS kvx_cap_detectors)
