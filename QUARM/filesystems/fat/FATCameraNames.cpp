#include "filesystems/fat/FATCameraNames.h"

#include <string>

namespace kvt {

namespace {

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A name's base (before the last ".") in upper case.
std::u16string Base(std::u16string_view name)
{
    const size_t dot = name.rfind(u'.');
    std::u16string base(name.substr(0, dot));
    for (char16_t& c : base) c = Upper(c);
    return base;
}

// One maker's rule: below folders "nnn" + `suffix`, the files whose name after its first character begins
// with `after` and ends with digits up to eight characters in all begin with `first`.
struct TMakerRule {
    const char16_t* suffix;
    const char16_t* after;
    char16_t first;
};

constexpr TMakerRule kRules[] = {
    {u"CANON", u"MG_", u'I'},   // IMG_0001
    {u"CANON", u"VI_", u'M'},   // MVI_0001 (films)
    {u"NIKON", u"SC_", u'D'},   // DSC_0001
    {u"NIKON", u"DSC", u'_'},   // _DSC0001 (Adobe RGB)
    {u"NIKON", u"SCN", u'D'},   // DSCN0001 (Coolpix)
    {u"MSDCF", u"SC0", u'D'},   // DSC00001 (Sony)
    {u"_FUJI", u"SCF", u'D'},   // DSCF0001
    {u"PENTX", u"MGP", u'I'},   // IMGP0001
    {u"OLYMP", u"@", u'P'},     // P1010001 (month, day, number)
    {u"_PANA", u"#", u'P'},     // P1000001
    {u"GOPRO", u"OPR", u'G'},   // GOPR0001
    {u"MEDIA", u"JI_", u'D'},   // DJI_0001
    {u"CASIO", u"IMG", u'C'},   // CIMG0001
    {u"LEICA", u"#", u'L'},     // L1000001
    {u"RICOH", u"#", u'R'},     // R0010001
    {u"SIGMA", u"DIM", u'S'},   // SDIM0001
    {u"PHOTO", u"AM_", u'S'},   // SAM_0001 (Samsung)
    {u"MLT", u"ICT", u'P'},     // PICT0001 (Minolta)
};

// The maker suffix of a camera folder's name "nnnXXXXX" (its first character may be lost): "CANON".
std::u16string FolderSuffix(std::u16string_view folderName)
{
    const std::u16string base = Base(folderName);
    if (base.size() != 8 || !IsDigit(base[1]) || !IsDigit(base[2])) return {};
    if (base[0] != u'~' && (base[0] < u'1' || base[0] > u'9')) return {};
    return base.substr(3);
}

bool MatchesAfter(const std::u16string& rest, std::u16string_view after)
{
    // The rule's letters ("#" a digit, "@" a month 1 to 9 or A to C), then digits to the end of an
    // eight-character base.
    if (rest.size() != 7 || after.size() > rest.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char16_t want = i < after.size() ? after[i] : u'#';
        const char16_t c = rest[i];
        const bool fits = want == u'#'   ? IsDigit(c)
                          : want == u'@' ? (c >= u'1' && c <= u'9') || (c >= u'A' && c <= u'C')
                                         : c == want;
        if (!fits) return false;
    }
    return true;
}

}  // namespace

static char16_t GuessCameraFirstLetterUpper(std::u16string_view name, std::u16string_view folderName, bool isFolder);

char16_t GuessCameraFirstLetter(std::u16string_view name, std::u16string_view folderName, bool isFolder)
{
    const char16_t letter = GuessCameraFirstLetterUpper(name, folderName, isFolder);
    // A name shown in lower case (its entry's case bits) gets its letter in lower case too.
    if (letter >= u'A' && letter <= u'Z' && name.size() > 1 && name[1] >= u'a' && name[1] <= u'z')
        return static_cast<char16_t>(letter - u'A' + u'a');
    return letter;
}

char16_t GuessCameraFirstLetterUpper(std::u16string_view name, std::u16string_view folderName, bool isFolder)
{
    const std::u16string base = Base(name);
    if (base.empty() || base[0] != u'~') return 0;
    if (isFolder) {
        // The camera's root folder, and its picture folders numbered from 100 (the first hundred far the
        // most often).
        if (base == u"~CIM") return u'D';
        const std::u16string suffix = FolderSuffix(name);
        if (suffix.empty()) return 0;
        const std::u16string parent = Base(folderName);
        bool known = parent == u"DCIM" || parent == u"~CIM";
        for (const TMakerRule& rule : kRules)
            if (suffix.compare(0, std::u16string_view(rule.suffix).size(), rule.suffix) == 0) known = true;
        return known ? u'1' : 0;
    }
    const std::u16string suffix = FolderSuffix(folderName);
    if (suffix.empty()) return 0;
    const std::u16string rest = base.substr(1);
    char16_t found = 0;
    for (const TMakerRule& rule : kRules) {
        if (suffix.compare(0, std::u16string_view(rule.suffix).size(), rule.suffix) != 0) continue;
        if (!MatchesAfter(rest, rule.after)) continue;
        // Two rules of one maker that both fit leave the letter undecided.
        if (found != 0 && found != rule.first) return 0;
        found = rule.first;
    }
    return found;
}

}  // namespace kvt
