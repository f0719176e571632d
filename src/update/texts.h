/*
 * Holds the fixed Russian wording of the update window; some strings are only beginnings that the
 * controller completes.
 */
#pragma once

#include <string_view>

namespace nemra::update
{

// What the window says about updates, word for word.
inline constexpr std::string_view kBannerText = "Доступна новая версия nemra ";
inline constexpr std::string_view kLaterButton = "Позже";
inline constexpr std::string_view kUpdateButton = "Обновить";
inline constexpr std::string_view kDialogTitle = "Обновление";
// The trailing space matters, since the version is appended directly.
inline constexpr std::string_view kDownloadingText = "Скачиваем ";
inline constexpr std::string_view kRestartingText = "Перезапускаем…";
inline constexpr std::string_view kFailedTitle = "Не удалось обновить";
// Here the space, the host and the full stop come from the format string.
inline constexpr std::string_view kFailedText = "Скачайте новую версию на";
inline constexpr std::string_view kInstalledTitle = "Обновление установлено";
inline constexpr std::string_view kInstalledText = "Закройте nemra и откройте его снова — запустится новая версия.";

} // namespace nemra::update
