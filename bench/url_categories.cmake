kvx_add_bench(NAME url_category_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/UrlCategoryBench.cpp DEPS kvx_cap_policy)
