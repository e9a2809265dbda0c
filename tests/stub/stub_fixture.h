// Base of the stub's host tests: a fresh stand-in firmware behind
// stub_sys_table, the stub's settings at their initial values, and at the
// end a check that nothing was left allocated or installed.
#ifndef TESTS_STUB_STUB_FIXTURE_H
#define TESTS_STUB_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "stub/files.h"
#include "stub/stub.h"
#include "tests/firmware/stand_in_firmware.h"

inline void reset_stub_settings()
{
    stub_log_threshold = STUB_LOG_THRESHOLD_DEFAULT;
    stub_opt_noinitrd = 0;
    stub_opt_novamap = 0;
    stub_opt_disable_pci_dma = 0;
    stub_efi_flag = 0;
    stub_video_request = {};
    stub_devpath_from_text = nullptr;  // it would point into an earlier test's firmware
    stub_exit_boot_services_called = 0;
}

class StubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_stub_settings();
        stub_sys_table = fw.system_table();
    }

    void TearDown() override
    {
        for (const auto &problem : fw.problems())
            ADD_FAILURE() << problem;
        stub_sys_table = nullptr;
    }

    standin::Firmware fw;
};

#endif
