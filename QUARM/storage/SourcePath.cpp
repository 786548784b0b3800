#include "storage/SourcePath.h"

#include <string>

#include "base/EngineTexts.h"

namespace kvt {

namespace {

// The two device prefixes are engine texts; the built-in spelling stands in should the table lack one
// (an empty prefix would make every path a device path).
std::u16string Prefix(uint16_t id, std::u16string_view fallback)
{
    bool found = false;
    std::u16string text = LoadEngineText(id, &found);
    return found && !text.empty() ? text : std::u16string(fallback);
}

}  // namespace

SourcePathKind GetSourcePathKind(std::u16string_view path)
{
    static const std::u16string physicalDrive = Prefix(IDS_PREFIX_PHYSICAL_DRIVE, u"\\\\.\\PHYSICALDRIVE");
    static const std::u16string device = Prefix(IDS_PREFIX_DEVICE, u"\\\\.\\");
    if (path.substr(0, physicalDrive.size()) == physicalDrive) return kPhysicalDrive;
    if (path.substr(0, device.size()) == device) return kLogicalDrive;
    return kImageFile;
}

}  // namespace kvt
