#pragma once

#include <functional>
#include <string>

#include <QString>

#include "catalog/types.h"

class QWidget;

namespace nemra::desktop
{

class Pictures;

// Poster geometry shared by every card.
inline constexpr int kPosterWidth = 150;
inline constexpr int kPosterHeight = 225;

// "2014 · фильм": the year when known and the kind word, those that exist.
QString cardMeta(const catalog::Title& t);

// A title's poster with its rating badge, its shortened name and its meta line; the tap opens it.
QWidget* card(Pictures& pics, const catalog::Title& t, std::function<void()> onTap);

} // namespace nemra::desktop
