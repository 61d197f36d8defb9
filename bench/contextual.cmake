kvx_add_bench(NAME contextual_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContextualBench.cpp
  DEPS kvx_cap_scanner kvx_cap_config kvx_cap_contextual kvx_options)
