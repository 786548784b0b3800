// The engine's stop exception: thrown when the host answers a stop query, caught at fixed points.
#pragma once

#include <cstdint>

#include "platform/Exceptions.h"

namespace kvt {

class CQUARMException : public CException {
public:
    static constexpr uint32_t kStopRequested = 2528;
    CQUARMException() : m_nCode(kStopRequested) {}
    uint32_t m_nCode;
};

}  // namespace kvt
