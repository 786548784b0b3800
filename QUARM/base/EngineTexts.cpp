/*
 * Keeps every engine text in one hash table keyed by its number, and hands out copies by number
 * through LoadEngineText. The table is built once, on first use. Its entries are views of string
 * literals, so they stay valid for the whole run, and only the returned string is a copy. Numbers
 * are sparse and some are listed out of order, which the lookup ignores; several numbers carry the
 * same words. The %s and %I64u markers stay in the text for FormatText, which
 * CCommunicator::SendText applies after loading.
 */
#include "base/EngineTexts.h"

#include <unordered_map>

namespace kvt {

namespace {

// The map is a function-local static, so it is built on the first call from any caller, C++11
// makes that first construction thread-safe, and later calls only return the reference. Escapes in
// the literals are C++ escapes: at run time text 86 holds \\.\PHYSICALDRIVE and text 87 holds
// \\.\, each doubled backslash becoming one character. Keys must be unique; with a repeated key
// the initializer list keeps only the first entry.
const std::unordered_map<uint16_t, std::u16string_view>& Table()
{
    // The two characters backslash and "n" in text 106 are part of the text, not line breaks.
    static const std::unordered_map<uint16_t, std::u16string_view> table = {
        {9, u"MBR sector"},
        {10, u"Error 1: Cannot open the source drive, disk or image file. %s"},
        {14, u"Error 2: General error when scanning drive, disk or image file %s. %s"},
        {15, u"Error 3: Unknown error when scanning drive, disk or image file %s."},
        {16, u"Error 6: Cannot create file '%s'. %s"},
        {17, u"MBR(Main Boot Record) sector"},
        {18, u"Error 4: General error when recovering a file from drive, disk or image file. %s"},
        {19, u"Error 5: Unknown error when recovering a file from drive, disk or image file."},
        {20, u"FAT Boot Sector"},
        {21, u"Empty"},
        {22, u"Empty"},
        {23, u"Unknown file type"},
        {24, u"Unknown file type"},
        {25, u"PNG 1.0, released by the W3C as its first Recommendation On 1 October 1996"},
        {26, u"PNG 1.1, released by the PNG Development Group on 31 December 1998"},
        {27, u"PNG 1.2, released by the PNG Development Group on 11 August 1999"},
        {30, u"The original file type format used in Photoshop, with no additional tagged blocks at the end of the "
             u"layer and mask info section."},
        {31, u"Based on the PSD_Variant1, with an additional variable part in the end of the layer and mask "
             u"information section consisting of series of tagged blocks"},
        {32, u"Based on the PSD_Variant2, Pixels up to 300, 000 in height and width and version equals to 2 in the "
             u"header. And the byte length of the layer and mask information section, the channel and some of the "
             u"keys are doubled."},
        {33, u"Version 4.0"},
        {34, u"Version 5.0"},
        {35, u"Version 6.0"},
        {86, u"\\\\.\\PHYSICALDRIVE"},
        {87, u"\\\\.\\"},
        {88, u"Document"},
        {89, u"Spreadsheet"},
        {90, u"Database"},
        {91, u"Email-related files"},
        {92, u"Internet-related files"},
        {93, u"Font"},
        {94, u"Graphics/Pictures"},
        {95, u"Multimedia: Audio Files"},
        {96, u"Multimedia: Video Files"},
        {97, u"Multimedia Files"},
        {98, u"Archive Files"},
        {99, u"Executable/Library/DLL"},
        {100, u"Other file types"},
        {102, u"Start scan operation..."},
        {103, u"Stop scan operation."},
        {104, u"Start scan one drive, disk or image file %s..."},
        {105, u"Stop scan one drive, disk or image file %s."},
        {106, u"Share violation when opening the source drive, disk or image file '%s'.\\nPlease close any other "
              u"applications accessing the drive, disk or file and try again.\\nIf this still cannot work, then for "
              u"drive or disk, please make an image file for it, then use KVT to scan and recover the image file "
              u"instead.\\nFor image file, please make a copy of the file, then use KVT to scan and recover the "
              u"copy."},
        {300, u"cut: %I64u of its %I64u bytes lie beyond the end of the source"},
        {301, u"damaged: %I64u bytes unreadable at %I64u"},
        {302, u"empty: every byte of it is zero (its data was overwritten or never written)"},
        {303, u"%s; %s"},
        {304, u"Error 7: File '%s' was written incomplete: %s."},
        {305, u"Error 8: File '%s' was not written: %s."},
        {307, u"Error 9: The source %s ends at byte %I64u, inside the volume that begins at byte %I64u and "
              u"that its file system makes %I64u bytes long: the source is cut, and %I64u file(s) reaching "
              u"beyond its end come back incomplete or not at all."},
        {312, u"structure verified to its end"},
        {313, u"rebuilt from %I64u pieces, structure verified to its end"},
        {315, u"%s; its pixel data has no check"},
        {316, u"rebuilt from %I64u pieces by the likeness of their pixel rows, structure verified to its end"},
        {314, u"unchecked: taken from the file system as its entries state"},
        {311, u"broken: its structure holds up to byte %I64u of %I64u, and no continuation of it was found"},
        {306, u"short: its cluster chain holds %I64u of the %I64u bytes its entry states"},
        {310, u"The source has %I64u unreadable area(s), %s bytes in all (read as zeros): %s. Files with data there "
              u"are incomplete."},
        {107, u"BMP"},
        {108, u"Windows Bitmap"},
        {111, u"TAR"},
        {112, u"TAR archive file"},
        {116, u"Variant1 OS2 1.X BMP Version. Bitmap Pointer and Icon"},
        {117, u"Variant2 OS2 2.X BMP Version. Bitmap Pointer and Icon"},
        {118, u"Variant3 Microsoft BMP Version 1."},
        {119, u"Variant4 Microsoft BMP Version 2"},
        {120, u"Variant5 Microsoft BMP Version 3"},
        {121, u"Variant6 Microsoft BMP Version 4"},
        {122, u"Variant7 Microsoft BMP Version 5"},
        {123, u"Variant8 OS2 BMP Version. Color Pointer and Color Icon"},
        {124, u"Variant9 OS2 BMP Version. Bitmap Array."},
        {125, u"Old GIF format GIF87a, developed in 1987"},
        {126, u"New GIF format GIF89a, developed in 1989"},
        {127, u"GIF"},
        {128, u"Graphics Interchange Format(*.GIF)"},
        {129, u"Strict JFIF based on JPEG_Abstract_Variant1"},
        {130, u"Not strict JFIF based on JPEG_Abstract_Variant1"},
        {131, u"Strict JFIF based on JPEG_Abstract_Variant2"},
        {132, u"Not strict JFIF based on JPEG_Abstract_Variant2"},
        {133, u"EXIF based on JPEG baseline compression procedure"},
        {134, u"SPIFF based on JPEG compression. The JPEG compressed file format   included in SPIFF could be any of "
              u"the 6 JPEG Abstract Variants defined in abstract variants."},
        {135, u"JPEG"},
        {136, u"JPEG Image Files(*.JPEG, *.JPG)"},
        {138, u"DOSPARTITIONTABLE"},
        {139, u"DOS partition table"},
        {140, u"FAT Boot Sector"},
        {141, u"FAT Boot Sector"},
        {142, u"PNG"},
        {143, u"PNG Image Files(*.PNG)"},
        {144, u"PSD"},
        {145, u"Adobe Photoshop Image Files(*.PSD)"},
        {146, u"TIFF"},
        {147, u"TIFF Image Files(*.TIFF)"},
    };
    // Only a reference leaves the function, so every caller reads the one shared table instead of
    // copying the whole map on each lookup.
    return table;
}

}  // namespace

// Returns an empty string for any number not in the table. Since no entry is empty, that is also
// the only way a text comes back empty. Pass `found` to tell a miss apart without testing for
// emptiness; for example, 101 is not a key, so it yields an empty string and sets *found to false.
std::u16string LoadEngineText(uint16_t id, bool* found)
{
    const auto& table = Table();
    // Uses find rather than operator[], since the table is const and a miss must not insert an
    // entry.
    auto it = table.find(id);
    // A null `found` is allowed and simply skipped, so callers that only want the text need not
    // supply a flag.
    if (found) *found = it != table.end();
    // Converting the view builds a new owned std::u16string, so callers may keep or change the
    // result without touching the table.
    return it == table.end() ? std::u16string() : std::u16string(it->second);
}

}  // namespace kvt
