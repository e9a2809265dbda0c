// Separate protections for a loaded image region: read-only executable code
// followed by non-executable data.
#ifndef STUB_IMAGE_PROTECT_H
#define STUB_IMAGE_PROTECT_H

#include "stub/stub.h"

#pragma GCC visibility push(hidden)
extern "C" {

// Asks the memory attribute protocol, when the firmware has it, to make
// [base, base + code_size) read-only and executable and the rest of
// [base, base + total_size) non-executable. Problems print warnings only.
// code_size must not exceed total_size.
void stub_protect_image_region(uint32_t base, uint32_t total_size, uint32_t code_size);

}  // extern "C"
#pragma GCC visibility pop

#endif
