# Text extraction of 20 MiB docx and xlsx packages next to unzip -p of the same files.
kvx_add_bench(NAME zip_extraction_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipExtractionBench.cpp DEPS kvx_cap_filters)
