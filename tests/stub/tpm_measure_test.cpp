// TPM measurement with tagged events, seen by the stand-in's TCG2 protocol.
#include <vector>

#include "tests/stub/stub_fixture.h"

namespace {

class TpmMeasureTest : public StubTest {};

std::vector<uint8_t> with_text(std::vector<uint8_t> head, const char *text, size_t size)
{
    head.insert(head.end(), text, text + size);
    return head;
}

TEST_F(TpmMeasureTest, NoTcg2Protocol)
{
    const char data[] = "abc";
    EXPECT_EQ(stub_tpm_measure_blob(data, 3, STUB_MEASURE_ROW_LOAD_OPTIONS), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), "");
    // The protocol is looked up before the event is allocated, so its absence costs no pool call.
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

TEST_F(TpmMeasureTest, EventsByteForByte)
{
    fw.with_tcg2();
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(stub_tpm_measure_blob(data, sizeof(data), STUB_MEASURE_ROW_INITRD), EFI_SUCCESS);
    ASSERT_EQ(stub_tpm_measure_blob(data, 2, STUB_MEASURE_ROW_LOAD_OPTIONS), EFI_SUCCESS);
    ASSERT_EQ(fw.tcg2_calls.size(), 2u);

    // Size counts the whole event: 4 for itself, 14 for the header, 8 for the tag's id and length,
    // and 13 for the text with its terminating zero, 39 in all. PCRIndex starts at offset 10, so
    // the layout has to be packed.
    const std::vector<uint8_t> initrd_event = with_text(
        {39, 0, 0, 0,               // Size
         14, 0, 0, 0,               // HeaderSize
         1, 0,                      // HeaderVersion
         9, 0, 0, 0,                // PCRIndex
         6, 0, 0, 0,                // EventType: EV_EVENT_TAG
         0xec, 0x22, 0x3b, 0x8f,    // taggedEventID
         13, 0, 0, 0},              // taggedEventDataSize
        "Kelvo initrd", 13);
    const std::vector<uint8_t> load_options_event = with_text(
        {52, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0, 0xed, 0x22, 0x3b, 0x8f, 26, 0, 0, 0},
        "LOADED_IMAGE::LoadOptions", 26);
    EXPECT_EQ(fw.tcg2_calls[0].event, initrd_event);
    EXPECT_EQ(fw.tcg2_calls[1].event, load_options_event);

    for (const auto &call : fw.tcg2_calls) {
        EXPECT_EQ(call.event_pool_type, EfiLoaderData);
        EXPECT_EQ(call.flags, 0u);
        // The protocol must receive the caller's own buffer, not a copy.
        EXPECT_EQ(call.data_to_hash, reinterpret_cast<uintptr_t>(data));
    }
    EXPECT_EQ(fw.tcg2_calls[0].hashed, std::vector<uint8_t>(data, data + 5));
    EXPECT_EQ(fw.tcg2_calls[1].data_to_hash_len, 2u);
    EXPECT_EQ(fw.console(), "");
}

TEST_F(TpmMeasureTest, EventPoolFails)
{
    fw.with_tcg2();
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    const char data[] = "x";
    EXPECT_EQ(stub_tpm_measure_blob(data, 1, STUB_MEASURE_ROW_LOAD_OPTIONS), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(fw.tcg2_calls.empty());
    // The 1 is the row number, and 0x80000009 is the out-of-resources code 9 with the error bit at
    // the top of 32 bits.
    EXPECT_EQ(fw.console(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n");
}

TEST_F(TpmMeasureTest, HashLogExtendEventFails)
{
    fw.with_tcg2();
    fw.fail_always("HashLogExtendEvent", EFI_DEVICE_ERROR);
    const char data[] = "x";
    EXPECT_EQ(stub_tpm_measure_blob(data, 1, STUB_MEASURE_ROW_INITRD), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.tcg2_calls.size(), 1u);
    EXPECT_EQ(fw.console(), "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n");
    // The event was freed on this road too (checked at the end of the test).
    EXPECT_EQ(fw.calls("FreePool"), 1u);
}

}  // namespace
