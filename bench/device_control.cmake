# Device control: the rights decision next to a bare walk of its rights.
kvx_add_bench(NAME rights_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RightsBench.cpp DEPS kvx_base kvx_linux)
