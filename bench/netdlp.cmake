# Parsing of a 20 MiB multipart proxy request next to md5sum of the same bytes.
kvx_add_bench(NAME netdlp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetDlpBench.cpp DEPS kvx_netdlp)
