// The engine's handle on the host callback, and the progress throttle of long passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "shared/EngineInterface.h"

namespace kvt {

class CCommunicator {
public:
    CCommunicator() = default;
    CCommunicator(EngineCallback callback, void* userData) : m_pCallback(callback), m_pUserData(userData) {}
    virtual ~CCommunicator() = default;

    void Set(EngineCallback callback, void* userData)
    {
        m_pCallback = callback;
        m_pUserData = userData;
    }
    bool HasCallback() const { return m_pCallback != nullptr; }

    // Sends a message; returns the callback's answer (0 without a callback).
    int32_t Send(uint32_t message, const void* param) const;
    // Loads engine text `id`, formats it with `args` and sends it with `message`.
    void SendText(uint32_t message, uint16_t id, const std::vector<TextArg>& args = {}) const;
    // Sends an already formatted text.
    void SendString(uint32_t message, const std::u16string& text) const;
    void SendProgress(uint8_t percent) const;
    void SendStage(uint32_t stage) const;
    void SendCount(uint32_t message, uint64_t count) const;
    // True when a callback exists and answered the stop query non-zero; false without asking while the
    // stop is held.
    bool QueryStop(uint32_t message) const;
    // Asks the stop query and throws the engine's stop exception on a "stop" answer.
    void CheckStop(uint32_t message) const;

    EngineCallback m_pCallback = nullptr;
    void* m_pUserData = nullptr;
    // Set while the engine finishes the short work that keeps what a stopped scan had found.
    mutable bool m_bStopHeld = false;
};

// Turns a position within a long pass into EM_SCAN_PROGRESS messages, at most one per minimum step.
class CProgressUpdater {
public:
    CProgressUpdater(const CCommunicator& communicator, uint32_t first, uint32_t last, uint64_t total,
                     uint64_t lastReported, uint64_t minimumStep)
        : m_communicator(communicator), m_nFirst(first), m_nLast(last), m_nTotal(total),
          m_nLastReported(lastReported), m_nMinimumStep(minimumStep)
    {
    }
    virtual ~CProgressUpdater() = default;

    // Called for every step of a pass (every sector of the sweep): only a step that reaches the next report
    // leaves the line.
    void Update(uint64_t position)
    {
        if (m_nTotal != 0 && position >= m_nLastReported + m_nMinimumStep) Report(position);
    }

private:
    void Report(uint64_t position);

    const CCommunicator& m_communicator;
    uint32_t m_nFirst;
    uint32_t m_nLast;
    uint64_t m_nTotal;
    uint64_t m_nLastReported;
    uint64_t m_nMinimumStep;
};

}  // namespace kvt
