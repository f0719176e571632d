#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "core/error.h"
#include "desktop/client.h"
#include "desktop/pictures.h"
#include "desktop/play_actions.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace nemra::desktop
{

// The window: the frame around every page (sidebar, search row, busy strip, page area), the
// page stack with its back navigation, the section pages kept between visits, and the
// generation counter that lets answers for pages the viewer has left be thrown away. Lives on
// the event thread and is touched only there; background work reaches it through events().
class Ui : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSections = 5;

    struct Options
    {
        Client::Options client;
        Pictures::Options pictures;
    };

    explicit Ui(std::string serverUrl);
    Ui(std::string serverUrl, Options options);
    // Cancels the requests under way and waits for the background tasks.
    ~Ui() override;

    [[nodiscard]] QWidget* window() const { return w_; }
    [[nodiscard]] Client& client() const { return *c_; }
    [[nodiscard]] const std::shared_ptr<Client>& clientPtr() const { return c_; }
    [[nodiscard]] Pictures& pictures() const { return *pics_; }

    // What a section button does when no page is cached for it.
    void setSectionAction(int index, std::function<void()> action);
    // Where the search field's typing and Enter go.
    std::function<void(const QString&)> onSearchTyped;
    std::function<void()> onSearchNow;
    // How the pages start playback.
    PlayActions playActions;

    // The section button's tap: the cached page again, or the section's action.
    void tapSection(int index);
    // Selects the section (-1: none) and empties the stack without showing anything yet.
    void selectSection(int index);
    void push(QWidget* page);
    // In place of the top page, keeping the generation (a load for the replaced page still lands).
    void replace(QWidget* page);
    void pop();
    // The top page into the page area; back enabled from two pages on.
    void show();
    // Makes page the whole stack, as a new navigation, and shows it.
    void showOnly(QWidget* page);
    void cacheSection(int index, QWidget* page);
    void dropSection(int index);

    // Non-empty text runs the busy strip with the text beside it; empty text stops it.
    void setBusy(const QString& text);
    // The error dialog with the viewer's message for e.
    void fail(const Error& e);
    // Asks, then ends the service and the window.
    void confirmExit();

    [[nodiscard]] std::int64_t gen() const { return gen_; }
    [[nodiscard]] int section() const { return section_; }
    [[nodiscard]] const std::vector<QWidget*>& pages() const { return pages_; }
    [[nodiscard]] QWidget* cachedSection(int index) const;

    // Runs work on a background thread; results come back with post.
    void spawn(std::function<void()> work);
    // Calls fn on the event thread, unless the window has gone by then.
    void post(std::function<void()> fn);

    // The parts, for the pages and for tests.
    [[nodiscard]] QStackedWidget* body() const { return body_; }
    [[nodiscard]] QPushButton* back() const { return back_; }
    [[nodiscard]] QLineEdit* query() const { return query_; }
    [[nodiscard]] QPushButton* tab(int index) const { return tabs_.at(index); }
    [[nodiscard]] QPushButton* exitButton() const { return exit_; }
    [[nodiscard]] QProgressBar* busy() const { return busy_; }
    [[nodiscard]] QLabel* busyText() const { return busyText_; }
    [[nodiscard]] QWidget* sidebar() const { return sidebar_; }
    [[nodiscard]] QWidget* searchRow() const { return searchRow_; }
    [[nodiscard]] QStackedWidget* banner() const { return banner_; }

private:
    QWidget* build();
    QWidget* buildSidebar();
    void keys();
    // Deletes the pages that are neither on the stack nor cached.
    void collect();

    std::shared_ptr<Client> c_;
    QWidget* w_ = nullptr;
    std::unique_ptr<Pictures> pics_;
    QStackedWidget* body_ = nullptr;
    std::vector<QWidget*> pages_;
    std::array<QPushButton*, kSections> tabs_{};
    QPushButton* back_ = nullptr;
    QLineEdit* query_ = nullptr;
    QStackedWidget* banner_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* busyText_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QPushButton* exit_ = nullptr;
    int section_ = -1;
    std::map<int, QWidget*> sections_;
    std::int64_t gen_ = 0;
    std::array<std::function<void()>, kSections> actions_;
    // Every page made so far and not yet deleted.
    std::vector<QWidget*> live_;
    QThreadPool tasks_;
};

} // namespace nemra::desktop
