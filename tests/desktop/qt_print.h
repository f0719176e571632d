#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Test failures show Qt's texts as text: GoogleTest's fallback walks a QString as a container
// of QChar and prints raw bytes beyond the object.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i > 0 ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << ']';
}

inline std::ostream& operator<<(std::ostream& os, const QString& s)
{
    return os << s.toStdString();
}
