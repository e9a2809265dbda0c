// The stand-in firmware's memory attribute protocol.
#include "tests/firmware/memory_attribute.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

namespace {

// Provides a memory attribute protocol that changes no memory: the three functions log their
// arguments in the current MemoryAttribute object and return what Firmware::enter decides, with
// the get call also answering the chosen value. The constructor makes the object current and
// publishes the protocol on a new handle, so it has to exist before the stub looks for the
// protocol.
MemoryAttribute *current_protocol = nullptr;

EFI_STATUS get_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                          UINT64 *attributes)
{
    MemoryAttribute *m = MemoryAttribute::current();
    // Logged before enter, so calls that fail by injection are listed as well. The last field is 0
    // because a get call passes no attributes in.
    m->calls.push_back({MemoryAttribute::Get, base, length, 0});
    if (EFI_STATUS status = m->firmware().enter("GetMemoryAttributes"))
        return status;
    if (!attributes)
        return EFI_INVALID_PARAMETER;
    *attributes = m->reported;
    return EFI_SUCCESS;
}

EFI_STATUS set_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                          UINT64 attributes)
{
    MemoryAttribute *m = MemoryAttribute::current();
    m->calls.push_back({MemoryAttribute::Set, base, length, attributes});
    return m->firmware().enter("SetMemoryAttributes");
}

EFI_STATUS clear_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                            UINT64 attributes)
{
    MemoryAttribute *m = MemoryAttribute::current();
    m->calls.push_back({MemoryAttribute::Clear, base, length, attributes});
    return m->firmware().enter("ClearMemoryAttributes");
}

}  // namespace

MemoryAttribute *MemoryAttribute::current()
{
    if (!current_protocol) {
        fprintf(stderr, "stand-in memory attribute protocol: called with no protocol\n");
        abort();
    }
    return current_protocol;
}

MemoryAttribute::MemoryAttribute(Firmware &fw) : fw_(fw)
{
    current_protocol = this;
    protocol_.GetMemoryAttributes = get_attributes;
    protocol_.SetMemoryAttributes = set_attributes;
    protocol_.ClearMemoryAttributes = clear_attributes;
    // The firmware receives the address of protocol_, a member, so the object must live as long as
    // the stub may call it.
    fw_.add_protocol(fw_.add_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &protocol_);
}

MemoryAttribute::~MemoryAttribute() { current_protocol = nullptr; }

}  // namespace standin
