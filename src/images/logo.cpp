#include "images/logo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "images/png.h"

namespace nemra::images
{

namespace
{

constexpr int kSide = 256;
// Samples per pixel along each axis: smooth edges without a drawing library.
constexpr int kSamples = 4;

struct Colour
{
    double r, g, b, a;
};

// Signed distance to a rounded square centred in the image (negative inside).
double roundedSquare(double x, double y, double half, double radius)
{
    double qx = std::abs(x - kSide / 2.0) - (half - radius);
    double qy = std::abs(y - kSide / 2.0) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Inside the play triangle pointing right, its centroid at the image's centre.
bool inPlay(double x, double y)
{
    constexpr double cx = kSide / 2.0 + 8, cy = kSide / 2.0, r = 62;
    // Vertices: right tip, upper left, lower left.
    const std::array<std::array<double, 2>, 3> v = {{{cx + r, cy}, {cx - r / 2, cy - r * 0.866}, {cx - r / 2, cy + r * 0.866}}};
    auto side = [&](int i)
    {
        const auto& a = v[i];
        const auto& b = v[(i + 1) % 3];
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
    };
    double a = side(0), b = side(1), c = side(2);
    return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

Colour sample(double x, double y)
{
    if (roundedSquare(x, y, 120, 52) > 0)
        return {0, 0, 0, 0};
    double ring = std::hypot(x - kSide / 2.0, y - kSide / 2.0);
    if (inPlay(x, y) || (ring >= 88 && ring <= 100))
        return {1, 1, 1, 1};
    // A diagonal gradient from teal to violet.
    double t = std::clamp((x + y) / (2.0 * kSide), 0.0, 1.0);
    return {0.09 + t * (0.42 - 0.09), 0.62 + t * (0.24 - 0.62), 0.66 + t * (0.78 - 0.66), 1};
}

std::string draw()
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSide) * kSide * 4);
    for (int py = 0; py < kSide; ++py)
    {
        for (int px = 0; px < kSide; ++px)
        {
            // Colours are averaged weighted by coverage, so edges don't darken towards black.
            Colour sum{0, 0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                {
                    auto c = sample(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
                    sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
                }
            auto* out = &rgba[(static_cast<std::size_t>(py) * kSide + px) * 4];
            double alpha = sum.a / (kSamples * kSamples);
            auto byte = [](double v)
            {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            out[0] = sum.a > 0 ? byte(sum.r / sum.a) : 0;
            out[1] = sum.a > 0 ? byte(sum.g / sum.a) : 0;
            out[2] = sum.a > 0 ? byte(sum.b / sum.a) : 0;
            out[3] = byte(alpha);
        }
    }
    return encodePng(kSide, kSide, rgba);
}

} // namespace

const std::string& logoPng()
{
    static const std::string png = draw();
    return png;
}

} // namespace nemra::images
