#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace nemra
{

// What kind of failure an Error is, for callers that must tell them apart (a cancelled
// request, a timed-out wait, a missing item). Most errors are Generic: only the text matters.
enum class Errc
{
    Generic,
    Canceled,
    DeadlineExceeded,
    NotFound,
    InvalidInput,
};

struct Error
{
    Errc code = Errc::Generic;
    std::string message;

    Error() = default;
    explicit Error(std::string msg)
        : message(std::move(msg))
    {
    }
    Error(Errc c, std::string msg)
        : code(c)
        , message(std::move(msg))
    {
    }

    // "context: message", keeping the code so a wrapped cancellation is still a cancellation.
    [[nodiscard]] Error wrap(std::string_view context) const { return Error(code, fmt::format("{}: {}", context, message)); }
    [[nodiscard]] bool is(Errc c) const { return code == c; }
    [[nodiscard]] const std::string& what() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Errc code, std::string message)
{
    return std::unexpected(Error(code, std::move(message)));
}
inline std::unexpected<Error> fail(Error e)
{
    return std::unexpected(std::move(e));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args)
{
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline const Error& canceledError()
{
    static const Error e(Errc::Canceled, "context canceled");
    return e;
}

inline const Error& deadlineError()
{
    static const Error e(Errc::DeadlineExceeded, "context deadline exceeded");
    return e;
}

} // namespace nemra
