// The first letter of a deleted short name whose siblings are all deleted too (a camera folder removed whole),
// guessed from the names cameras give: folders "100CANON" to "999CANON" below "DCIM", and in each folder
// files whose four leading letters a maker keeps ("IMG_0001.JPG" below "nnnCANON", "DSC_0001.JPG" below
// "nnnNIKON"). A guess is made only when the rest of the name and the folder's maker suffix agree.
#pragma once

#include <string_view>

namespace kvt {

// `name` is the short name as shown with its first character lost ("~MG_0001.JPG"), `folderName` the name of
// the folder that holds it (its first character may be lost too), `isFolder` whether the entry is a folder.
// Returns the character to put first, or 0 when no rule fits.
char16_t GuessCameraFirstLetter(std::u16string_view name, std::u16string_view folderName, bool isFolder);

}  // namespace kvt
