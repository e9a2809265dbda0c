// Zeroing of secrets that no optimisation may drop as a dead store.
#include "stub/seed.h"

void stub_wipe(void *buffer, uint32_t size)
{
    volatile uint8_t *bytes = static_cast<volatile uint8_t *>(buffer);
    for (uint32_t i = 0; i < size; i++)
        bytes[i] = 0;
}
