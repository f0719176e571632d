#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "desktop/image_view.h"

namespace nemra::desktop
{

class Client;

// The window's posters and backdrops: decoded pictures kept in memory, the most recently used
// first, at most `limit` of them; each picture is downloaded once however many views wait for
// it, and never more than `fetchSlots` downloads run at a time. Pictures are kept at the size
// their views show them, and a picture that leaves the cache leaves its views too (they ask
// again when next on screen): so the window's pictures stay within the cache's bound however
// many cards a page holds.
class Pictures
{
public:
    struct Options
    {
        int limit = 600;
        int fetchSlots = 6;
    };

    explicit Pictures(std::shared_ptr<Client> c);
    Pictures(std::shared_ptr<Client> c, Options options);
    // Drops the downloads not started yet and waits for the running ones.
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // On the event thread: shows the picture at path (size "w185", ...) in view, now when it is
    // cached, else once it has come. An empty path leaves the placeholder.
    void load(ImageView* view, const std::string& path, const std::string& size);

    // The picture from the service, decoded when it is a JPEG or PNG; none on any failure.
    std::optional<QImage> fetch(const std::string& size, const std::string& path);

    // "w185/abc.jpg" for "/abc.jpg" or "abc.jpg" at "w185".
    static std::string key(const std::string& size, const std::string& path);

    [[nodiscard]] std::size_t cachedCount() const;
    [[nodiscard]] bool cached(const std::string& key) const;
    // The cached keys, most recently used first.
    [[nodiscard]] std::vector<std::string> keys() const;

private:
    struct Picture
    {
        std::string id;
        QImage img;
    };

    void download(std::string key, std::string size, std::string path, QSize fit);
    // On the event thread: the views of pictures that left the cache go back to the placeholder.
    void releaseViews(std::vector<std::pair<qint64, std::vector<QPointer<ImageView>>>> gone);

    std::shared_ptr<Client> c_;
    int limit_;
    mutable std::mutex mu_;
    std::list<Picture> order_;
    std::unordered_map<std::string, std::list<Picture>::iterator> byID_;
    std::unordered_map<std::string, std::vector<QPointer<ImageView>>> waiting_;
    // The views showing each cached picture.
    std::unordered_map<std::string, std::vector<QPointer<ImageView>>> holders_;
    // Its threads are the download slots: a download that finds them all busy waits its turn.
    QThreadPool slots_;
    // Answers reach the views through the event loop as calls on this object.
    QObject events_;
};

} // namespace nemra::desktop
