// Plain read of random bytes from the firmware's RNG protocol.
#include "stub/seed.h"

EFI_STATUS stub_rng_read_bytes(uint32_t size, uint8_t *out)
{
    EFI_RNG_PROTOCOL *rng = nullptr;
    EFI_STATUS status =
        stub_sys_table->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&rng));
    if (status != EFI_SUCCESS)
        return status;
    return rng->GetRNG(rng, nullptr, size, out);
}
