# Daemon-socket request latency with 8 concurrent clients.
kvx_add_bench(NAME ipc_latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/IpcLatencyBench.cpp DEPS kvx_base kvx_netdlp)
