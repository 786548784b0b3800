// The test that a walker consults its format's tolerance table: each file of a table of cases gets through
// the walk with the default table and is refused with the one entry that lets it through switched off.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kvt::test {

template <class Tolerances>
struct ToleranceCase {
    const char* what;
    std::vector<uint8_t> file;
    bool Tolerances::*tolerance;
};

// `walk(file, tolerances)` is the walker's result (1 accepted, 0 refused).
template <class Tolerances, class Walk>
void ExpectEachToleranceConsulted(const std::vector<ToleranceCase<Tolerances>>& cases, const Tolerances& defaults,
                                  Walk walk)
{
    for (const ToleranceCase<Tolerances>& c : cases) {
        Tolerances strict = defaults;
        strict.*c.tolerance = false;
        EXPECT_EQ(walk(c.file, defaults), 1) << c.what;
        EXPECT_EQ(walk(c.file, strict), 0) << c.what;
    }
}

}  // namespace kvt::test
