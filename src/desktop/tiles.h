#pragma once

#include <cstdint>
#include <functional>

#include <QString>

class QWidget;

namespace nemra::desktop
{

// The cell an episode tile takes in a grid.
inline constexpr int kTileCellWidth = 150;
inline constexpr int kTileCellHeight = 96;

// One episode: its number large, the word "серия" under it, and what was watched of it when
// the state text is not empty ("просмотрено", "продолжить"). The tap plays it.
QWidget* episodeTile(int number, const QString& state, std::function<void()> action);

// One file to play: a play icon, the label cut to the room it has, and the file's size.
QWidget* fileRow(const QString& label, std::int64_t bytes, std::function<void()> action);

} // namespace nemra::desktop
