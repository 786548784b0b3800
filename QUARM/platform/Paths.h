// Engine paths use "\" as separator; the operating system's use "/". Names that come from a medium are
// sanitised component by component before anything is created, so that they never leave the output folder.
#pragma once

#include <string>
#include <string_view>

namespace kvt {

// "\" becomes "/"; the host's bytes (UTF-8, with escaped bytes restored: see ToHostBytes). For paths the host
// gave (output folders, targets).
std::string ToNativePath(std::u16string_view enginePath);

// The last part of a path after its last "/" or "\\". A ":" is part of a name on this host ("a:b:c.jpg").
std::u16string_view HostNamePart(std::u16string_view path);

// One path component from a medium made safe: no NUL or control characters, no "/" (each becomes "_"), no
// half of a surrogate pair (U+FFFD), never "." or ".." or empty. The rest of the name is kept as it is.
std::u16string SanitizeComponent(std::u16string_view component);

// A relative engine path from a medium ("\dir\name.jpg") made safe component by component; empty components
// are dropped. The result has no leading separator.
std::u16string SanitizeRelativePath(std::u16string_view path);

}  // namespace kvt
