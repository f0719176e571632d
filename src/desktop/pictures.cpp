/*
 * Loads pictures for views through a cache shared by the event thread and the download threads.
 * load answers from the cache, joins a download already under way or starts one; download fetches,
 * decodes and shrinks the picture on a pool thread, stores it under mu_, and posts the result to
 * the event thread, where views are touched. order_ holds the pictures by use, while byID_ and
 * holders_ have an entry for each of its keys; a key in waiting_ has a download queued or running.
 */
#include "desktop/pictures.h"

#include <QMetaObject>

#include "desktop/client.h"

namespace nemra::desktop
{
namespace
{

// By the first bytes, whatever the name says: the image proxy serves what the upstream sent.
const char* pictureFormat(const std::string& body)
{
    // The size checks come before the bytes are read, as a body may be shorter than a signature.
    if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xFF && static_cast<unsigned char>(body[1]) == 0xD8 &&
        static_cast<unsigned char>(body[2]) == 0xFF)
        return "JPEG";
    if (body.size() >= 8 && body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "PNG";
    return nullptr;
}

std::string withSlash(const std::string& path)
{
    // Both spellings of a path give one key, so they share one download and one cache entry.
    return path.starts_with('/') ? path : "/" + path;
}

} // namespace

Pictures::Pictures(std::shared_ptr<Client> c)
    : Pictures(std::move(c), Options{})
{
}

Pictures::Pictures(std::shared_ptr<Client> c, Options options)
    : c_(std::move(c))
    , limit_(options.limit)
{
    slots_.setMaxThreadCount(options.fetchSlots);
}

Pictures::~Pictures()
{
    // The waiting must happen here: a running download still uses the maps and events_, and
    // events_ is destroyed before slots_.
    slots_.clear();
    slots_.waitForDone();
}

std::string Pictures::key(const std::string& size, const std::string& path)
{
    return size + withSlash(path);
}

void Pictures::load(ImageView* view, const std::string& path, const std::string& size)
{
    if (path.empty())
        return;
    view->attach(this, path, size);
    std::string k = key(size, path);
    {
        std::lock_guard lock(mu_);
        if (auto it = byID_.find(k); it != byID_.end())
        {
            // splice moves the node without invalidating the iterator in byID_.
            order_.splice(order_.begin(), order_, it->second);
            // A new view is not on screen yet; one that asked again is being painted now.
            view->setImage(it->second->img);
            holders_[k].emplace_back(view);
            return;
        }
        if (auto it = waiting_.find(k); it != waiting_.end())
        {
            it->second.emplace_back(view);
            return;
        }
        // Registering the key under the same lock as the lookups is what keeps a second view from
        // starting another download.
        waiting_[k].emplace_back(view);
    }
    // Read here because widgets belong to the event thread. A 100 x 150 view at pixel ratio 2
    // keeps at most 200 x 300 pixels.
    QSize fit = view->minimumSize() * view->devicePixelRatioF();
    slots_.start([this, k, size, p = withSlash(path), fit] { download(k, size, p, fit); });
}

void Pictures::download(std::string k, std::string size, std::string path, QSize fit)
{
    std::optional<QImage> img = fetch(size, path);
    // Decoded pictures are the window's biggest use of memory: keep them no larger than shown.
    if (img && !fit.isEmpty() && (img->width() > fit.width() || img->height() > fit.height()))
        img = img->scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<QPointer<ImageView>> views;
    std::vector<std::pair<qint64, std::vector<QPointer<ImageView>>>> gone;
    {
        std::lock_guard lock(mu_);
        if (auto it = waiting_.find(k); it != waiting_.end())
        {
            // Also done after a failure, so that a later load of this key tries again.
            views = std::move(it->second);
            waiting_.erase(it);
        }
        if (img)
        {
            order_.push_front(Picture{k, *img});
            byID_[k] = order_.begin();
            auto& holders = holders_[k];
            holders.insert(holders.end(), views.begin(), views.end());
            while (static_cast<int>(order_.size()) > limit_)
            {
                const Picture& last = order_.back();
                if (auto h = holders_.find(last.id); h != holders_.end())
                {
                    // The cache key is noted before the picture goes, for releaseViews to tell
                    // which views still show it.
                    gone.emplace_back(last.img.cacheKey(), std::move(h->second));
                    holders_.erase(h);
                }
                byID_.erase(last.id);
                // Comes after the other steps, as it destroys the element that last refers to.
                order_.pop_back();
            }
        }
    }
    if (!gone.empty())
        QMetaObject::invokeMethod(
            &events_, [this, gone = std::move(gone)]() mutable { releaseViews(std::move(gone)); }, Qt::QueuedConnection);
    if (!img)
        return;
    // The copy shares the cached image's cache key, which releaseViews compares.
    QMetaObject::invokeMethod(
        &events_,
        [views = std::move(views), pic = *img]
        {
            for (const auto& v : views)
            {
                // The view was deleted while the picture was on its way.
                if (!v)
                    continue;
                v->setImage(pic);
                v->update();
            }
        },
        Qt::QueuedConnection);
}

void Pictures::releaseViews(std::vector<std::pair<qint64, std::vector<QPointer<ImageView>>>> gone)
{
    for (auto& [cacheKey, views] : gone)
    {
        for (const auto& v : views)
        {
            // A view may show another picture by now, or the same one cached again.
            if (v && v->image().cacheKey() == cacheKey)
                v->release();
        }
    }
}

std::optional<QImage> Pictures::fetch(const std::string& size, const std::string& path)
{
    auto body = c_->image(size, path);
    if (!body)
        return std::nullopt;
    const char* format = pictureFormat(*body);
    if (format == nullptr)
        return std::nullopt;
    QImage img;
    if (!img.loadFromData(reinterpret_cast<const uchar*>(body->data()), static_cast<int>(body->size()), format))
        return std::nullopt;
    return img;
}

std::size_t Pictures::cachedCount() const
{
    std::lock_guard lock(mu_);
    return order_.size();
}

bool Pictures::cached(const std::string& k) const
{
    std::lock_guard lock(mu_);
    return byID_.contains(k);
}

std::vector<std::string> Pictures::keys() const
{
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& p : order_)
        out.push_back(p.id);
    return out;
}

} // namespace nemra::desktop
