# Insert rate of the SQLite layer.
kvx_add_bench(NAME db_insert_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DbInsertBench.cpp DEPS kvx_db)
