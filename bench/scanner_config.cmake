kvx_add_bench(NAME scanner_config_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScannerConfigBench.cpp
  DEPS kvx_cap_config Kvx::TinyXml)
