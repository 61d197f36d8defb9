# Extraction throughput of the filter chain (text and base64) next to base64 -d.
kvx_add_bench(NAME filter_chain_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilterChainBench.cpp DEPS kvx_cap_filters)
