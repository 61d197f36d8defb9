kvx_add_bench(NAME scanner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScannerBench.cpp
  DEPS kvx_cap_scanner kvx_cap_config)
if(TARGET scanner_bench)
  target_compile_definitions(scanner_bench PRIVATE KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
