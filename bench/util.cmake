# Foundation utilities: log line cost and encrypted-stream throughput.
kvx_add_bench(NAME log_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LogBench.cpp DEPS kvx_log)
kvx_add_bench(NAME encrypted_stream_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EncryptedStreamBench.cpp
  DEPS kvx_crypt kvx_util)
# Offline-password codes next to zlib's crc32 over the same text.
kvx_add_bench(NAME otp_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/OtpBench.cpp DEPS kvx_util ZLIB::ZLIB)
