#pragma once

#include <string>
#include <utility>

#include <QString>

class QWidget;

namespace nemra::desktop
{

class ImageView;
class Pictures;

// A poster on a dark rounded rectangle: the picture at path (whole, aspect kept) when there is
// one, else the fallback text in bold on a violet gradient. Gives the frame and its image view
// (created either way; without a path it stays blank and hidden).
std::pair<QWidget*, ImageView*> posterFrame(Pictures& pics, const std::string& path, const QString& text,
                                            const std::string& size, int width, int height);

} // namespace nemra::desktop
