// What the front end may ask about symbols read by the ELF vectors.
#pragma once

#include "orx/orx.h"

// The ELF symbol's info byte (binding in the high four bits, type in the low four), its other
// byte (visibility in the low two bits) and its size field. False for symbols not read from an
// ELF symbol table (symbols of other formats, synthetic symbols, the standard sections' own);
// the outputs are then left alone. orx_elf_symbol_type and orx_elf_symbol_size (orx/orx.h) give
// the type and size alone.
bool elf_symbol_info(const asymbol* symbol, unsigned char* info, unsigned char* other,
                     orx_size_type* size);
