/*
 * Forwards engine messages to the host callback held by CCommunicator, and turns a pass position
 * into a clamped percentage for CProgressUpdater. Every send does nothing without a callback.
 * Numbers are sent as the address of a local copy, so that address is valid only during the call.
 */
#include "base/Communicator.h"

#include "base/EngineTexts.h"
#include "base/QUARMException.h"

namespace kvt {

int32_t CCommunicator::Send(uint32_t message, const void* param) const
{
    if (!m_pCallback) return 0;
    return m_pCallback(message, const_cast<void*>(param), m_pUserData);
}

void CCommunicator::SendText(uint32_t message, uint16_t id, const std::vector<TextArg>& args) const
{
    if (!m_pCallback) return;
    SendString(message, FormatText(LoadEngineText(id), args));
}

void CCommunicator::SendString(uint32_t message, const std::u16string& text) const
{
    if (!m_pCallback) return;
    Send(message, text.c_str());
}

void CCommunicator::SendProgress(uint8_t percent) const
{
    if (!m_pCallback) return;
    uint8_t copy = percent;
    Send(EM_SCAN_PROGRESS, &copy);
}

void CCommunicator::SendStage(uint32_t stage) const
{
    if (!m_pCallback) return;
    uint32_t copy = stage;
    Send(EM_SCAN_STAGE, &copy);
}

void CCommunicator::SendCount(uint32_t message, uint64_t count) const
{
    if (!m_pCallback) return;
    uint64_t copy = count;
    Send(message, &copy);
}

bool CCommunicator::QueryStop(uint32_t message) const
{
    // The order matters: while m_bStopHeld is set, the callback is never asked, so a host that
    // keeps answering "stop" cannot interrupt that work.
    return m_pCallback && !m_bStopHeld && Send(message, nullptr) != 0;
}

void CCommunicator::CheckStop(uint32_t message) const
{
    if (QueryStop(message)) throw CQUARMException();
}

void CProgressUpdater::Report(uint64_t position)
{
    // The position maps linearly onto first..last. For example, first 10, last 50, total 1000 and
    // position 250 give 10 + 40 × 0.25 = 20. Update only calls this with m_nTotal non-zero.
    double percent = static_cast<double>(m_nFirst) +
                     static_cast<double>(m_nLast - m_nFirst) * static_cast<double>(position) /
                         static_cast<double>(m_nTotal);
    // Negative results clamp to 0 before the cast to unsigned.
    uint64_t whole = percent <= 0 ? 0 : static_cast<uint64_t>(percent);
    // The last step of a pass may overshoot the total by part of a sector; never report beyond the end.
    if (whole > m_nLast) whole = m_nLast;
    m_communicator.SendProgress(static_cast<uint8_t>(whole & 0xFF));
    m_nLastReported = position;
}

}  // namespace kvt
