# Notifier: request channel and pushed-message server next to plain sockets.
kvx_add_bench(NAME notifier_channel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NotifierChannelBench.cpp
  DEPS kvx_notifier)
target_include_directories(notifier_channel_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
