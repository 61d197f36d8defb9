# OCR of an A4 page next to the tesseract command, and the peak memory of
# the image preparation at the pixel limit.
kvx_add_bench(NAME ocr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/OcrBench.cpp DEPS kvx_cap_ocr)
