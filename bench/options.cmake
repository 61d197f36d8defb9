# Options store: commit time of a 200-key file.
kvx_add_bench(NAME options_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsBench.cpp DEPS kvx_options)
