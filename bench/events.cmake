# Events log: events recorded per second and the cost of the durable path.
kvx_add_bench(NAME events_log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventsLogBench.cpp DEPS kvx_base kvx_linux)
