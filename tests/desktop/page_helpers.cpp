/*
 * Lets page tests type into a field key by key and read the label texts a page presents.
 */
#include "page_helpers.h"

#include <QLabel>
#include <QTest>

namespace nemra::test
{

void typeText(QWidget* field, const QString& text)
{
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

QStringList labelTexts(const QWidget* w)
{
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>())
    {
        // isVisibleTo works even when w itself is not on screen.
        if (!l->text().isEmpty() && l->isVisibleTo(w))
            out << l->text();
    }
    return out;
}

} // namespace nemra::test
