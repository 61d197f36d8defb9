kvx_add_bench(NAME dictionary_file_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DictionaryFileBench.cpp
  DEPS kvx_cap_config kvx_options)
