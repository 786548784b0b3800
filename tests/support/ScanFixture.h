// An engine with the test file type registered, and a raw image to scan.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "scan/RecoveryEngine.h"
#include "support/RawImage.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"
#include "support/TestFileType.h"

namespace kvt::test {

class ScanFixture : public ::testing::Test {
protected:
    ScanFixture() : type(std::make_unique<CTestFileType>(&app.m_types, &app.m_texts)) {}

    // Writes the image and returns its path in engine form.
    std::u16string WriteImage(const RawImageBuilder& image, const std::string& name = "image.img")
    {
        image.Write(dir.File(name));
        return Wide(dir.File(name));
    }

    CQUARMApp app;
    std::unique_ptr<CTestFileType> type;
    TempDir dir;
};

// A scanned image of `sectors` sectors of known bytes (sector i filled with i), into whose source items are
// put as a scan would have left them: the recovery writer's fixtures.
class PatternSourceFixture : public ScanFixture {
protected:
    CRecoverySource& ScanPattern(size_t sectors = 64)
    {
        RawImageBuilder image(sectors * 512);
        for (size_t i = 0; i < sectors; ++i)
            std::fill_n(image.Bytes().begin() + static_cast<std::ptrdiff_t>(i * 512), 512, static_cast<uint8_t>(i));
        path = WriteImage(image);
        ScanRecorder recorder;
        RunScan(app, path, recorder);
        CRecoverySource* source = app.m_engine.m_sources.FindByPath(path);
        EXPECT_NE(source, nullptr);
        return *source;
    }

    CFileInfo& AddItem(CRecoverySource& source, uint64_t position, uint64_t length, const std::u16string& longName)
    {
        auto info = std::make_unique<CFileInfo>(type.get(), position);
        info->m_result.uLength = length;
        info->m_attributes.m_strText1 = longName;
        info->m_attributes.m_strText2 = longName;
        return *source.m_registry.SetAt(position, std::move(info));
    }

    std::u16string path;
};

}  // namespace kvt::test
