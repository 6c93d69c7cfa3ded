// Fuzzes the text-image readers (S-records, symbol S-records, Intel hex, Tektronix hex, raw
// binary, and the written-only Verilog vector) through recognition, symbols and contents.
#include "fuzz/text-image-driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  text_image_exercise(data, size);
  return 0;
}
