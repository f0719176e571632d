#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "catalog/types.h"

class QTimer;
class QWidget;

namespace nemra::desktop
{

class Ui;

// The search field's work: a catalog search a moment after the viewer stops typing or at
// once on Enter, the results page, and from an empty result the search of the trackers.
class Search : public QObject
{
public:
    // How long typing must pause before the search starts.
    static constexpr int kDebounceMs = 250;

    explicit Search(Ui& ui);

    void typed(const QString& text);
    // Searches the field's text now, when it has two characters or more.
    void now();
    // The results page for the query, in place of the previous one when that is on top.
    void showResults(const QString& query, const std::vector<catalog::Title>& titles);
    // Searches the trackers and pushes the release list.
    void rawSearch(const QString& query);

    [[nodiscard]] QWidget* page() const { return page_; }
    [[nodiscard]] int seq() const { return seq_; }

private:
    Ui& u_;
    QTimer* timer_;
    QPointer<QWidget> page_;
    int seq_ = 0;
};

} // namespace nemra::desktop
