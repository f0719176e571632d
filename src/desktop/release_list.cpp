/*
 * Turns tracker releases into cards that can be filtered and sorted. The constructor lays out the
 * heading, the filter row and a card column holding a searching notice; set() then stores the
 * outcome, builds the selects from the values found and calls render(). Each change of a select
 * runs render() again, which rebuilds shown_ from the untouched all_ and makes one releaseCard()
 * per entry. Errors and empty outcomes go through message() into the same column as the cards.
 * render() reads all five selects, so it must not run before set() has created them.
 */
#include "desktop/release_list.h"

#include <algorithm>
#include <array>
#include <set>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <re2/re2.h>

#include "desktop/cell_grid.h"
#include "desktop/elided_label.h"
#include "desktop/format.h"
#include "desktop/human.h"
#include "desktop/panel.h"
#include "desktop/tappable.h"
#include "desktop/theme.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// These texts are both the options shown and the values render() compares with, so an option and
// its test must use the same constant.
const QString kAnyQuality = "Любое качество";
const QString kAnySource = "Любой источник";
const QString kAnyVoice = "Любая озвучка";
const QString kAllSeasons = "Все сезоны";
const QString kMostSeeders = "Больше сидов";
const QString kSmallest = "Меньше размер";
const QString kLargest = "Больше размер";

// Entries must be spelled as the releases carry them, with "4K" already normalized; a value
// missing here is still offered, but after the known ones.
constexpr std::array<std::string_view, 4> kQualityOrder = {"4K", "1080p", "720p", "SD"};
constexpr std::array<std::string_view, 8> kSourceOrder = {"BDRemux", "BDRip", "WEB-DL", "WEBRip",
                                                          "HDRip",   "HDTV",  "DVDRip", "CAMRip"};

// The known values first, in their order, then every other distinct non-empty one by bytes.
template <std::size_t N>
QStringList ordered(const std::array<std::string_view, N>& known, const std::vector<std::string>& values)
{
    std::set<std::string> seen(values.begin(), values.end());
    seen.erase("");
    QStringList out;
    // A successful erase both proves the value is present and keeps it out of the second loop.
    // With the quality order, {"SD", "", "HDTV", "4K", "SD"} gives 4K, SD, HDTV.
    for (std::string_view k : known)
    {
        if (seen.erase(std::string(k)) > 0)
            out << QString::fromStdString(std::string(k));
    }
    for (const auto& v : seen)
        out << QString::fromStdString(v);
    return out;
}

// Styles a new label, or the one passed as l, in which case s is ignored because that label
// already has its text. A size of 0 keeps the default font size. The colour goes through the
// palette, not a style sheet. A new label has no parent until a layout takes it.
QLabel* text(const QString& s, int size, bool bold, const QColor& colour, QLabel* l = nullptr)
{
    if (l == nullptr)
        l = new QLabel(s);
    QFont f = l->font();
    if (size > 0)
        f.setPixelSize(size);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// Expects a value from normalQuality(): a raw "2160p" would get the grey that SD, unknown and
// empty qualities share.
QColor badgeColour(const std::string& quality)
{
    if (quality == "4K")
        return {142, 68, 216};
    if (quality == "1080p")
        return {47, 111, 224};
    if (quality == "720p")
        return {42, 140, 158};
    return {74, 69, 88};
}

QComboBox* select(const QStringList& options)
{
    auto* s = new QComboBox;
    s->addItems(options);
    return s;
}

} // namespace

// Other values, the empty one included, pass unchanged. set() and render() both use it, so the
// option "4K" also finds releases tagged "2160p".
std::string normalQuality(const std::string& quality)
{
    return quality == "2160p" ? "4K" : quality;
}

bool isCollection(const std::string& title)
{
    // Compiled once, on the first call. The boundaries are spelled out as non-letters and
    // non-digits because RE2's \b knows only ASCII words. The Russian stems accept any ending, so
    // "Трилогия" and "трилогии" both match, while the English words must stand whole: "collection"
    // matches, "collections" does not.
    static const RE2 re("(?i)(?:^|[^\\pL\\pN])(?:"
                        "трилоги\\pL*|дилоги\\pL*|тетралоги\\pL*|квадрилоги\\pL*|антологи\\pL*|коллекци\\pL*|"
                        "trilogy|duology|quadrilogy|anthology|collection"
                        ")(?:$|[^\\pL\\pN])");
    return RE2::PartialMatch(title, re);
}

QWidget* releaseCard(const trackers::Release& r, std::function<void()> onTap)
{
    auto* panel = new Panel(theme::kInputBackground, 12);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);
    const std::string quality = normalQuality(r.info.quality);
    // The quality on its colour, in a cell of fixed size.
    row->addWidget(
        pill(quality.empty() ? QString("—") : QString::fromStdString(quality), badgeColour(quality), 16, QSize(72, 44), 8), 0,
        Qt::AlignVCenter);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(3);
    QStringList parts;
    for (const std::string* part : {&r.info.source, &r.info.codec, &r.info.hdr})
    {
        if (!part->empty())
            parts << QString::fromStdString(*part);
    }
    if (!r.info.season.empty())
        parts << "сезон " + QString::fromStdString(r.info.season);
    if (isCollection(r.title))
        parts << "сборник";
    // The category stands in only when the release gave no source, codec, HDR, season or
    // collection mark; if it is empty too, the line is left out.
    QString what = parts.isEmpty() ? QString::fromStdString(r.category) : parts.join(" · ");
    if (!what.isEmpty())
        middle->addWidget(text(what, 0, true, theme::kForeground));
    if (!r.info.voice.empty())
    {
        QStringList voices;
        for (const auto& v : r.info.voice)
            voices << QString::fromStdString(v);
        middle->addWidget(text({}, 0, false, theme::kForeground, new ElidedLabel(voices.join(" · "))));
    }
    middle->addWidget(text({}, 12, false, theme::kSecondText, new ElidedLabel(QString::fromStdString(r.title))));
    // The stretch gives the middle column the spare width, so long voices and titles are cut there
    // and not the badge or the numbers.
    row->addLayout(middle, 1);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(2);
    auto* size = text(QString::fromStdString(sizeText(r.size)), 0, false, theme::kForeground);
    // Green from 10 seeders, amber from 3 to 9, red below 3.
    QColor seedColour = r.seeders >= 10 ? QColor(60, 179, 113) : r.seeders >= 3 ? QColor(217, 164, 43) : QColor(217, 75, 75);
    auto* seeds = text(QString("▲ %1").arg(r.seeders), 0, true, seedColour);
    auto* tracker = text(QString::fromStdString(r.tracker), 11, false, QColor(154, 148, 171));
    for (QLabel* l : {size, seeds, tracker})
    {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        trailing->addWidget(l);
    }
    row->addLayout(trailing);

    auto* card = new Tappable(panel, std::move(onTap));
    // The gap lies outside the Tappable, so it neither lights up nor reacts to a click. With no
    // spacing in the card column, two neighbours stand 5 + 5 = 10 pixels apart.
    auto* outer = new QWidget;
    auto* pad = new QVBoxLayout(outer);
    pad->setContentsMargins(0, 5, 0, 5);
    pad->addWidget(card);
    return outer;
}

ReleaseList::ReleaseList(Ui& ui, catalog::Title t)
    : u_(ui)
    , t_(std::move(t))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet("background: rgb(58, 52, 72); border: none;");
    box->addWidget(line);
    heading_ = desktop::heading("Раздачи", 20);
    box->addWidget(heading_);
    filters_ = new QWidget;
    filterGrid_ = new CellGrid(190, 38, filters_);
    box->addWidget(filters_);
    cards_ = new QWidget;
    cardsCol_ = new QVBoxLayout(cards_);
    cardsCol_->setContentsMargins(0, 0, 0, 0);
    cardsCol_->setSpacing(0);
    box->addWidget(cards_);

    auto* searching = new QWidget;
    auto* col = new QVBoxLayout(searching);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new QLabel("Ищем раздачи на трекерах…"));
    auto* spin = new QProgressBar;
    // An empty range makes the bar a busy indicator with no percentage.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setMaximumHeight(4);
    col->addWidget(spin);
    // The notice sits in the card column, so the first message() or render() clears it like any
    // card.
    cardsCol_->addWidget(searching);
}

// Touches only the card column: the heading and the selects are outside it and survive each new
// render.
void ReleaseList::clearCards()
{
    clearLayout(cardsCol_);
}

void ReleaseList::message(const QString& text)
{
    clearCards();
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    cardsCol_->addWidget(l);
}

void ReleaseList::set(std::vector<trackers::Release> releases, const std::vector<std::string>& failed,
                      const std::optional<Error>& error)
{
    // Stored before the checks below, since render() filters from all_ and the callbacks never
    // change it.
    all_ = std::move(releases);
    QString note;
    if (!failed.empty())
    {
        QStringList names;
        for (const auto& f : failed)
            names << QString::fromStdString(f);
        note = QString(" (не ответили: %1)").arg(names.join(", "));
    }
    // An error wins over any releases passed with it. This return and the next one come before the
    // selects are made, so their accessors stay null.
    if (error)
    {
        message("Не удалось найти раздачи: " + QString::fromStdString(human(*error)));
        return;
    }
    if (all_.empty())
    {
        // An empty list proves nothing when some trackers failed, so the viewer is then told to
        // try later instead of that nothing exists.
        message(note.isEmpty() ? QString("Раздач этого тайтла на трекерах не нашлось")
                               : "Трекеры сейчас недоступны" + note + ". Попробуйте позже.");
        return;
    }
    // The note is substituted last, so a percent sign in a tracker's name is not taken for a
    // placeholder.
    heading_->setText(QString("Раздачи · %1%2").arg(all_.size()).arg(note));

    std::vector<std::string> qualities, sources, seasons;
    for (const auto& r : all_)
    {
        qualities.push_back(normalQuality(r.info.quality));
        sources.push_back(r.info.source);
        seasons.push_back(r.info.season);
    }
    quality_ = select(QStringList{kAnyQuality} + ordered(kQualityOrder, qualities));
    source_ = select(QStringList{kAnySource} + ordered(kSourceOrder, sources));
    QStringList voiceOptions{kAnyVoice};
    for (const auto& v : trackers::voices(all_))
        voiceOptions << QString::fromStdString(v);
    voice_ = select(voiceOptions);
    QStringList seasonOptions{kAllSeasons};
    // With no known values the order is by bytes alone, so season "10" comes before "2".
    for (const QString& s : ordered(std::array<std::string_view, 0>{}, seasons))
        seasonOptions << "Сезон " + s;
    season_ = select(seasonOptions);
    sortBy_ = select({kMostSeeders, kSmallest, kLargest});

    filterGrid_->clear();
    for (QComboBox* s : {quality_, source_, voice_, season_, sortBy_})
    {
        s->setCurrentIndex(0);
        // Connected only after all five selects exist, because any change makes render() read
        // every one of them.
        connect(s, &QComboBox::currentIndexChanged, this, [this] { render(); });
        // Two entries are "any" plus a single value, which leaves nothing worth choosing. If every
        // release is 1080p, the quality select is hidden. The sort select is always shown.
        if (s->count() > 2 || s == sortBy_)
        {
            auto* cell = new QWidget;
            auto* pad = new QVBoxLayout(cell);
            pad->setContentsMargins(0, 0, 10, 6);
            pad->addWidget(s);
            filterGrid_->addWidget(cell);
        }
        else
        {
            // Not shown, its value stays "any"; the list keeps it.
            s->setParent(this);
            s->hide();
        }
    }
    render();
}

void ReleaseList::render()
{
    auto shownValue = [](QComboBox* s)
    {
        return s->currentText().toStdString();
    };
    const std::string quality = shownValue(quality_), source = shownValue(source_), voice = shownValue(voice_),
                      season = shownValue(season_), sort = shownValue(sortBy_);
    // Starting from all_ each time lets a loosened filter bring releases back, and keeps the order
    // independent of earlier sorts.
    shown_.clear();
    for (const auto& r : all_)
    {
        if (quality != kAnyQuality.toStdString() && normalQuality(r.info.quality) != quality)
            continue;
        if (source != kAnySource.toStdString() && r.info.source != source)
            continue;
        // The select holds the prefixed text, so the prefix is added to the release's season
        // before comparing; a release without a season passes only under "all seasons".
        if (season != kAllSeasons.toStdString() && (r.info.season.empty() || "Сезон " + r.info.season != season))
            continue;
        // A release with several voices passes when any one of them is the chosen voice.
        if (voice != kAnyVoice.toStdString() &&
            std::find(r.info.voice.begin(), r.info.voice.end(), voice) == r.info.voice.end())
            continue;
        shown_.push_back(r);
    }
    // The stable sorts leave equal releases in the service's order. Anything but the two size
    // options falls through to most seeders first.
    if (sort == kLargest.toStdString())
        std::stable_sort(shown_.begin(), shown_.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    else if (sort == kSmallest.toStdString())
        std::stable_sort(shown_.begin(), shown_.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
    else
        std::stable_sort(shown_.begin(), shown_.end(), [](const auto& a, const auto& b) { return a.seeders > b.seeders; });

    if (shown_.empty())
    {
        // The selects stay in place above the message, so the viewer can widen the filters again.
        message("С такими фильтрами раздач нет");
        return;
    }
    clearCards();
    for (const auto& r : shown_)
    {
        // The action holds its own copy of the release, as shown_ is refilled by the next render.
        // The play action is looked up at the tap, and an unset one makes the tap do nothing.
        cardsCol_->addWidget(releaseCard(r,
                                         [this, r]
                                         {
                                             if (u_.playActions.open)
                                                 u_.playActions.open(r, t_);
                                         }));
    }
}

} // namespace nemra::desktop
