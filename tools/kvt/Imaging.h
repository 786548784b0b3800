// kvt image: copies a failing card or disk to an image file before anything else reads it, the way careful
// imaging tools do, keeping a ddrescue mapfile of what was read.
//   1. Copy forward in large reads; after a failed (or very slow) read, skip ahead by a step that doubles
//      with each failure in a row and starts again after a read that went well.
//   2. Trim: come back to every part that was skipped or failed, and read it from both edges inward (forward
//      in large reads, backward sector by sector) until a sector fails.
//   3. Scrape: read what is left between two failures sector by sector.
// No sector that failed is read again. A map that exists is continued: only what it has not finished is
// read, and the image file is never cut.
#pragma once

#include <string>

namespace kvt::host {

struct TImageArguments {
    std::string source;
    std::string image;
    std::string map;  // empty: image + ".map"
    bool quiet = false;
    bool scrape = true;  // false: leave what lies between two failures for later ('/' in the map)
    std::string commandLine;
};

// Runs the copy; the exit status: 0 when every byte was read, 1 when some could not be (or on failure).
int RunImage(const TImageArguments& arguments);

}  // namespace kvt::host
