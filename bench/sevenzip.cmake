# 7-Zip member extraction through the filter next to `7z x -so` on the same archive.
kvx_add_bench(NAME sevenzip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SevenZipBench.cpp DEPS kvx_cap_filters)
