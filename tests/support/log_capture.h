/*
 * Redirects the log sink into a locked list of lines for the length of a scope, so a test can read
 * back what was written.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace nemra::test
{

// Collects the log lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        log::setSink(
            [this](std::string_view line)
            {
                std::lock_guard lock(mu_);
                lines_.emplace_back(line);
            });
    }
    ~LogCapture() { log::setSink({}); }
    // The sink captured this object's address, so a copy or a move would leave it feeding the
    // original.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

} // namespace nemra::test
