# The encrypted-file layer next to `openssl enc`, and its wipe next to shred.
kvx_add_bench(NAME file_crypt_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileCryptBench.cpp DEPS kvx_data_at_rest)
