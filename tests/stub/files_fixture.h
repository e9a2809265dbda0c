// Base of the tests that load files: a stand-in storage layer, the image's
// own volume.
#ifndef TESTS_STUB_FILES_FIXTURE_H
#define TESTS_STUB_FILES_FIXTURE_H

#include <optional>
#include <string>

#include "stub/files.h"
#include "tests/firmware/storage.h"
#include "tests/stub/stub_fixture.h"

class FilesTest : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        storage.emplace(fw, from_text);
        own = &storage->add_volume();
    }

    void TearDown() override
    {
        EXPECT_EQ(storage->open_files(), 0) << "file or root left open";
        StubTest::TearDown();
    }

    // The image's load options and its own volume.
    void options(const std::u16string &text)
    {
        fw.with_loaded_image(text);
        fw.loaded_image()->DeviceHandle = own->handle;
    }

    static standin::Bytes bytes(size_t count, uint8_t seed)
    {
        standin::Bytes out(count);
        for (size_t i = 0; i < count; i++)
            out[i] = static_cast<uint8_t>(seed + i * 7);
        return out;
    }

    bool from_text = true;  // whether the firmware converts device-path texts
    std::optional<standin::Storage> storage;
    standin::Volume *own = nullptr;
};

#endif
