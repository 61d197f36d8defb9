# Client dialog: its tables rebuilt per search keystroke next to a proxy model.
kvx_add_bench(NAME client_dialog_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClientDialogBench.cpp ${CMAKE_SOURCE_DIR}/notifier/resources/resources.qrc
  DEPS kvx_notifier)
set_target_properties(client_dialog_bench PROPERTIES AUTORCC ON)
