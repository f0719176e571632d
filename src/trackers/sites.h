#pragma once

namespace nemra::trackers
{

// Which sites a release search asks. The service fills it from its configuration.
struct Sites
{
    bool rutor = true;
    bool nnm = true;

    bool operator==(const Sites&) const = default;
};

} // namespace nemra::trackers
