// The engine's string table: every user-visible engine text, by number.
#pragma once

#include <cstdint>
#include <string>

namespace kvt {

// Text numbers used by the code.
enum EngineTextId : uint16_t {
    IDS_FAT_BOOT_VARIANT = 20,
    IDS_ERROR_OPEN_SOURCE = 10,
    IDS_ERROR_SCAN_GENERAL = 14,
    IDS_ERROR_SCAN_UNKNOWN = 15,
    IDS_ERROR_CREATE_FILE = 16,
    IDS_ERROR_RECOVER_GENERAL = 18,
    IDS_ERROR_RECOVER_UNKNOWN = 19,
    IDS_PREFIX_PHYSICAL_DRIVE = 86,
    IDS_PREFIX_DEVICE = 87,
    IDS_START_SCAN = 102,
    IDS_STOP_SCAN = 103,
    IDS_START_SCAN_SOURCE = 104,
    IDS_STOP_SCAN_SOURCE = 105,
    IDS_SHARE_VIOLATION = 106,
    // A found file that is less than whole: its verdict when the scan reports it, and the recovery's word
    // when it writes it.
    IDS_VERDICT_CUT = 300,
    IDS_VERDICT_UNREADABLE = 301,
    IDS_VERDICT_ALL_ZEROS = 302,
    IDS_VERDICT_JOIN = 303,
    IDS_ERROR_FILE_INCOMPLETE = 304,
    IDS_ERROR_FILE_NOT_WRITTEN = 305,
    IDS_VERDICT_SHORT_CHAIN = 306,
    IDS_ERROR_SOURCE_SHORTER = 307,
    // The sum of a source's unreadable areas, said after a scan that met any.
    IDS_UNREADABLE_AREAS = 310,
    IDS_VERDICT_BROKEN = 311,
    // How a found file's extent was established.
    IDS_CHECK_VERIFIED = 312,
    IDS_CHECK_REBUILT = 313,
    IDS_CHECK_UNCHECKED = 314,
    IDS_CHECK_DATA_UNCHECKED = 315,
    IDS_CHECK_BY_LIKENESS = 316,
};

// Loads a text by number; `found` (when given) tells whether the table holds it. A missing text is empty.
std::u16string LoadEngineText(uint16_t id, bool* found = nullptr);

}  // namespace kvt
