#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractScrollArea;
class QApplication;
class QWidget;
class QPushButton;

namespace nemra::desktop::theme
{

// The colour roles of the window's dark theme.
inline const QColor kBackground{24, 21, 31};
inline const QColor kForeground{238, 234, 246};
inline const QColor kPrimary{142, 101, 235};
inline const QColor kButton{46, 41, 58};
inline const QColor kInputBackground{36, 32, 46};
inline const QColor kSelection{88, 64, 150};
inline const QColor kSecondText{180, 174, 196};

// Installs the palette and style on the application.
void apply(QApplication& app);
// The style sheet of the window's frame and dialogs, on w and its children.
void styleChrome(QWidget* w);
// Thin dark scroll bars, and no frame, for a scrolling page.
void styleScrollBars(QAbstractScrollArea* area);

// High importance is the accent colour, low is flat; a button starts at medium.
enum class Importance
{
    Low,
    Medium,
    High,
};
void setImportance(QPushButton* b, Importance importance);

// An icon role ("home", "arrowBack", "mediaPlay", ...) as the toolkit draws it.
QIcon icon(const QString& role);

} // namespace nemra::desktop::theme
