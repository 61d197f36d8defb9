kvx_add_bench(NAME validators_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ValidatorsBench.cpp DEPS kvx_cap_validators)
