/*
 * Shows one title and leads the viewer to playback. Opening a title loads it, pushes the page and
 * asks for options; the options fill the selects and, unless it is a movie, start the request for
 * files, which become episode tiles. Changing a select stores the preference and runs that chain
 * again. Requests run in spawned tasks holding copies of what they need, and their answers are
 * posted back, where the page is checked for being alive before it is touched. The buttons,
 * options and files the steps share are members of the page.
 */
#include "desktop/title_page.h"

#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/log.h"
#include "desktop/cards.h"
#include "desktop/cell_grid.h"
#include "desktop/format.h"
#include "desktop/human.h"
#include "desktop/image_view.h"
#include "desktop/loader.h"
#include "desktop/theme.h"
#include "desktop/tiles.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

constexpr int kHeroHeight = 440;
// The least width of a select; longer entries widen it.
constexpr int kSelectWidth = 150;

// The two shades over the backdrop: from the leading edge, the background almost opaque fading
// to a veil, so the text stays readable over any picture; and at the bottom, a fade into the
// page below.
class Shade : public QWidget
{
public:
    // The shade covers the whole hero, so mouse events have to pass through it.
    Shade() { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient across(0, 0, width(), 0);
        across.setColorAt(0, withAlpha(theme::kBackground, 240));
        across.setColorAt(1, withAlpha(theme::kBackground, 48));
        p.fillRect(rect(), across);
        // The lower fade covers the last 160 pixels; at a height of 440 it starts at 280.
        QRect bottom(0, height() - 160, width(), 160);
        QLinearGradient down(bottom.topLeft(), bottom.bottomLeft());
        // The background colour at zero alpha, not plain transparent, keeps the hue constant along
        // the fade.
        down.setColorAt(0, withAlpha(theme::kBackground, 0));
        down.setColorAt(1, theme::kBackground);
        p.fillRect(bottom, down);
    }
};

QLabel* label(const QString& text, const QColor& colour)
{
    auto* l = new QLabel(text);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// Joins the known facts and skips the missing ones, so no stray separator appears: year 2020, no
// kind word and four genres give "2020 · a, b, c". Genres past the third are cut.
QString facts(const catalog::Title& t)
{
    QStringList parts;
    if (t.year > 0)
        parts << QString::number(t.year);
    if (QString word = kindWord(t.kind); !word.isEmpty())
        parts << word;
    QStringList genres;
    for (std::size_t i = 0; i < t.genres.size() && i < 3; ++i)
        genres << QString::fromStdString(t.genres[i]);
    if (!genres.isEmpty())
        parts << genres.join(", ");
    return parts.join(" · ");
}

// Names a file for the play dialog by what is known of it: season 2, episode 5 gives "Сезон 2 ·
// серия 5", no season gives "Серия 5", and no episode number falls back to the file's label.
QString subtitleOf(const release::File& f)
{
    if (f.episode <= 0)
        return QString::fromStdString(f.label);
    if (f.season <= 0)
        return QString("Серия %1").arg(f.episode);
    return QString("Сезон %1 · серия %2").arg(f.season).arg(f.episode);
}

} // namespace

QString clock(double seconds)
{
    // Fractions are cut, not rounded: 59.9 is still "0:59". Only the leading unit goes unpadded,
    // so 125 gives "2:05" and 3725 gives "1:02:05".
    auto s = static_cast<long long>(seconds);
    if (s < 3600)
        return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
    return QString("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

void openTitle(Ui& ui, const std::string& id)
{
    load<catalog::Title>(
        ui, "", [id](Client& c) { return c.title(id); },
        [&ui](catalog::Title t)
        {
            auto* page = new TitlePage(ui, std::move(t));
            // The push has to come before the options are asked for: the page took the next
            // generation as its stamp, and until the window reaches it current() is false and an
            // answer would be dropped.
            ui.push(page);
            page->loadOptions(std::nullopt);
        });
}

// The stamp is the generation the window will have after the push, so the page must be pushed
// right after it is built, with no other navigation between. The episode area starts empty and is
// filled by loadFiles() and showEpisodes().
TitlePage::TitlePage(Ui& ui, catalog::Title t)
    : u_(ui)
    , t_(std::move(t))
    , gen_(ui.gen() + 1)
{
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(this);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(hero());
    episodes_ = new QWidget;
    episodesCol_ = new QVBoxLayout(episodes_);
    episodesCol_->setContentsMargins(40, 0, 40, 32);
    episodesCol_->setSpacing(12);
    col->addWidget(episodes_);
    // Takes up the spare height, so a page with few or no episodes stays at the top of the window.
    col->addStretch(1);
    setWidget(content);
}

// Builds the top of the page as three layers in one grid cell: picture, shade, content. It also
// creates the play button, the row for the selects and the status line, so it has to run before
// loadOptions(), which uses them without a null check.
QWidget* TitlePage::hero()
{
    auto* hero = new QWidget;
    auto* stack = new QGridLayout(hero);
    stack->setContentsMargins(0, 0, 0, 0);

    auto* image = new ImageView(0, kHeroHeight);
    image->setCover(true);
    if (!t_.backdrop.empty())
        u_.pictures().load(image, t_.backdrop, "w1280");
    else
        u_.pictures().load(image, t_.poster, "w500");
    stack->addWidget(image, 0, 0);
    auto* shade = new Shade;
    stack->addWidget(shade, 0, 0);

    auto* content = new QWidget;
    auto* columns = new QGridLayout(content);
    columns->setContentsMargins(40, 40, 40, 16);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    auto* info = new QVBoxLayout;
    info->setSpacing(10);
    // Pushes the text and buttons to the bottom of the hero.
    info->addStretch(1);
    auto* name = heading(QString::fromStdString(t_.title), 28);
    name->setWordWrap(true);
    info->addWidget(name);
    auto* factsRow = new QHBoxLayout;
    factsRow->setSpacing(10);
    if (t_.rating > 0)
        factsRow->addWidget(ratingBadge(t_.rating), 0, Qt::AlignVCenter);
    factsRow->addWidget(label(facts(t_), theme::kForeground), 1);
    info->addLayout(factsRow);
    auto* about = label(QString::fromStdString(shortText(t_.overview, 330)), theme::kForeground);
    about->setWordWrap(true);
    info->addWidget(about);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    watch_ = new QPushButton(theme::icon("mediaPlay"), "Смотреть");
    watch_->setIconSize(QSize(16, 16));
    theme::setImportance(watch_, theme::Importance::High);
    // Stays disabled until showOptions() has found something to play.
    watch_->setEnabled(false);
    connect(watch_, &QPushButton::clicked, this, [this] { play(); });
    actions->addWidget(watch_);
    choices_ = new QWidget;
    choicesRow_ = new QHBoxLayout(choices_);
    choicesRow_->setContentsMargins(0, 0, 0, 0);
    choicesRow_->setSpacing(10);
    actions->addWidget(choices_);
    actions->addStretch(1);
    info->addLayout(actions);
    status_ = label("Подбираем лучшее качество и озвучку…", theme::kSecondText);
    status_->setWordWrap(true);
    info->addWidget(status_);
    columns->addLayout(info, 0, 0);
    // An empty right column with the same stretch as the left keeps the text to about half the
    // width, away from the clearer side of the picture.
    columns->addWidget(new QWidget, 0, 1);
    stack->addWidget(content, 0, 0);

    // All layers share one cell, so the stacking order decides what is seen: the shade goes over
    // the picture, then the content over the shade. The other way round the shade would dim the
    // text and buttons.
    shade->raise();
    content->raise();
    return hero;
}

// False once the window has moved to another generation, even if the page object still exists; the
// callbacks test it along with the pointer.
bool TitlePage::current() const
{
    return u_.gen() == gen_;
}

void TitlePage::loadOptions(const std::optional<release::Choice>& choice)
{
    // No play while an answer is pending. On an error the button stays disabled, because only
    // showOptions() turns it on again.
    watch_->setEnabled(false);
    // The page may be deleted while the request runs, so the task takes a weak pointer, its own
    // share of the client and a copy of the id, and never reads a member. The Ui is held by plain
    // pointer and has to outlive the task.
    QPointer<TitlePage> self(this);
    std::shared_ptr<Client> client = u_.clientPtr();
    Ui* ui = &u_;
    std::string id = t_.id;
    u_.spawn(
        [self, client, ui, id, choice]
        {
            // Held by shared pointer, so copying the posted callback doesn't copy the whole
            // answer.
            auto answer = std::make_shared<Result<release::Options>>(client->options(id, choice));
            ui->post(
                [self, answer]
                {
                    if (self == nullptr || !self->current())
                        return;
                    if (!*answer)
                    {
                        self->status_->setText(QString::fromStdString(human(answer->error())));
                        return;
                    }
                    self->opts_ = std::move(**answer);
                    self->showOptions();
                    // A movie has no episode list to show; its files are asked for when play is
                    // pressed.
                    if (!self->opts_.found || self->t_.kind == "movie")
                        return;
                    self->loadFiles();
                });
        });
}

QComboBox* TitlePage::addSelect(const QString& placeholder, const QStringList& options, const QString& shown)
{
    auto* select = new QComboBox;
    select->setPlaceholderText(placeholder);
    select->addItems(options);
    // A value missing from the list gives index -1, which leaves the placeholder visible instead
    // of selecting the first entry.
    select->setCurrentIndex(static_cast<int>(options.indexOf(shown)));
    select->setFixedWidth(std::max(kSelectWidth, select->sizeHint().width()));
    choicesRow_->addWidget(select);
    return select;
}

// Rebuilds the selects, the play button and the status from opts_. It runs after new options
// arrive and again when the files turn out to differ from the promised pick, so it must be
// repeatable: the old selects go first and their pointers are nulled.
void TitlePage::showOptions()
{
    // While this is set the handlers of the selects return at once, so a text change caused by the
    // rebuild isn't taken for the viewer's choice and sends no new request. Each way out has to
    // reset it, or the selects would stay dead.
    busy_ = true;
    clearLayout(choicesRow_);
    season_ = voice_ = quality_ = nullptr;
    if (!opts_.found)
    {
        watch_->setEnabled(false);
        status_->setText(opts_.failed.empty() ? "Этого пока нет в хорошем качестве. Загляните позже."
                                              : "Источники сейчас недоступны — попробуйте позже");
        busy_ = false;
        return;
    }
    // One choice shared by the three handlers. If the viewer changes the voice and then the
    // quality before the answer comes, the second request carries both changes.
    auto copy = std::make_shared<release::Choice>(opts_.selected);
    auto applyCopy = [this, copy]
    {
        apply(copy->voice, copy->quality, copy->season);
    };
    // A select appears only when there is something to choose: at least two seasons, voices or
    // qualities.
    if (t_.kind != "movie" && opts_.seasons.size() > 1)
    {
        QStringList options;
        for (int s : opts_.seasons)
            options << QString("Сезон %1").arg(s);
        season_ = addSelect("Сезон", options, QString("Сезон %1").arg(copy->season));
        connect(season_, &QComboBox::currentTextChanged, this,
                [this, copy, applyCopy](const QString& text)
                {
                    if (busy_)
                        return;
                    bool ok = false;
                    // Reads the number after the last space: "Сезон 3" gives 3. Text without a
                    // space is parsed whole, and if that is no number the season stays as it was.
                    int n = text.sliced(text.lastIndexOf(' ') + 1).toInt(&ok);
                    if (text.startsWith("Сезон ") && ok)
                        copy->season = n;
                    applyCopy();
                });
    }
    auto listOf = [](const std::vector<std::string>& values)
    {
        QStringList out;
        for (const auto& v : values)
            out << QString::fromStdString(v);
        return out;
    };
    if (opts_.voices.size() >= 2)
    {
        // An empty voice means none was chosen, so the select shows the one the service picked.
        // The shared choice stays empty, though: changing only the quality still sends no voice
        // and leaves that pick to the service. The quality below works the same way.
        const std::string& shown = copy->voice.empty() ? opts_.picked.voice : copy->voice;
        voice_ = addSelect("Озвучка", listOf(opts_.voices), QString::fromStdString(shown));
        connect(voice_, &QComboBox::currentTextChanged, this,
                [this, copy, applyCopy](const QString& text)
                {
                    if (busy_)
                        return;
                    copy->voice = text.toStdString();
                    applyCopy();
                });
    }
    if (opts_.qualities.size() >= 2)
    {
        const std::string& shown = copy->quality.empty() ? opts_.picked.quality : copy->quality;
        quality_ = addSelect("Качество", listOf(opts_.qualities), QString::fromStdString(shown));
        connect(quality_, &QComboBox::currentTextChanged, this,
                [this, copy, applyCopy](const QString& text)
                {
                    if (busy_)
                        return;
                    copy->quality = text.toStdString();
                    applyCopy();
                });
    }
    watch_->setEnabled(true);
    watch_->setText(watchText());
    status_->clear();
    busy_ = false;
}

// Drops what belonged to the old choice before asking again. With files_ reset, play() can't start
// an episode of the previous release.
void TitlePage::apply(const std::string& voice, const std::string& quality, int season)
{
    std::shared_ptr<Client> client = u_.clientPtr();
    // Stored in a task of its own, whose result is ignored. The request below passes the choice
    // explicitly, so it needn't wait for the preference to be written.
    u_.spawn([client, id = t_.id, voice, quality, season] { (void)client->setPrefs(id, voice, quality, season); });
    files_.reset();
    clearEpisodes();
    status_->setText("Подбираем…");
    loadOptions(release::Choice{voice, quality, season});
}

void TitlePage::clearEpisodes()
{
    clearLayout(episodesCol_);
}

// Asks for the files of the selected choice and replaces the episode area with a heading and a
// progress bar meanwhile. It relies on opts_ being filled, and serves as the retry action too,
// since it clears the error message first.
void TitlePage::loadFiles()
{
    clearEpisodes();
    episodesCol_->addWidget(heading("Серии", 20));
    auto* spin = new QProgressBar;
    // An empty range makes the bar run without showing a percentage.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setMaximumHeight(4);
    episodesCol_->addWidget(spin);

    QPointer<TitlePage> self(this);
    std::shared_ptr<Client> client = u_.clientPtr();
    Ui* ui = &u_;
    // The choice is copied now, since opts_ may be replaced before the task gets to run.
    u_.spawn(
        [self, client, ui, id = t_.id, choice = opts_.selected]
        {
            auto answer =
                std::make_shared<Result<release::Files>>(client->files(id, choice.voice, choice.quality, choice.season));
            ui->post(
                [self, answer]
                {
                    if (self == nullptr || !self->current())
                        return;
                    if (!*answer)
                    {
                        // The viewer gets the advice below; the reason goes to the log.
                        (void)human(answer->error());
                        self->clearEpisodes();
                        auto* text = label("Серии не загрузились. Попробуйте другую озвучку или качество.", theme::kForeground);
                        text->setWordWrap(true);
                        self->episodesCol_->addWidget(text);
                        auto* retry = new QPushButton(theme::icon("viewRefresh"), "Повторить");
                        // The page is the context of the connection, so the raw pointer is used
                        // only while the page exists.
                        connect(retry, &QPushButton::clicked, self, [page = self.data()] { page->loadFiles(); });
                        auto* row = new QHBoxLayout;
                        row->addWidget(retry);
                        row->addStretch(1);
                        self->episodesCol_->addLayout(row);
                        return;
                    }
                    self->files_ = std::move(**answer);
                    // The release found may have another voice or quality than the options
                    // promised, for example a pick of 1080p answered with 720p. The pick is then
                    // corrected and the selects redrawn. The season is taken from the old pick, so
                    // it alone never causes a redraw.
                    release::Choice made{self->files_->choice.voice, self->files_->choice.quality, self->opts_.picked.season};
                    if (made != self->opts_.picked)
                    {
                        self->opts_.picked = made;
                        self->showOptions();
                    }
                    self->showEpisodes();
                });
        });
}

// Draws the area from files_ and the stored progress, without a request. With no files it just
// leaves the area empty.
void TitlePage::showEpisodes()
{
    clearEpisodes();
    if (!files_)
        return;
    int season = files_->choice.season;
    episodesCol_->addWidget(heading(season > 0 ? QString("Сезон %1").arg(season) : QString("Серии"), 20));
    auto* tiles = new QWidget;
    auto* grid = new CellGrid(kTileCellWidth, kTileCellHeight, tiles);
    const std::optional<state::Progress>& resume = opts_.resume;
    for (const release::File& f : files_->episodes)
    {
        QString state;
        // Both the release and the file have to match: a file id means nothing in another release,
        // so progress made there marks no tile here.
        if (resume && resume->hash == files_->hash && resume->file == f.id)
            state = resume->finished ? "просмотрено" : "продолжить";
        // The file is captured by value, because files_ can be reset or replaced while the tile is
        // still on screen.
        grid->addWidget(episodeTile(f.episode, state, [this, f] { playFile(f); }));
    }
    episodesCol_->addWidget(tiles);
    if (!files_->extras.empty())
    {
        episodesCol_->addWidget(heading("Дополнительно", 18));
        for (const release::File& f : files_->extras)
            episodesCol_->addWidget(fileRow(QString::fromStdString(f.label), f.size, [this, f] { playFile(f); }));
    }
}

// With an episode list at hand it picks one and plays it directly. Otherwise, for a movie or when
// the files haven't arrived yet, it opens the dialog first and fetches the files behind it.
void TitlePage::play()
{
    if (t_.kind != "movie" && files_)
    {
        const auto& eps = files_->episodes;
        if (eps.empty())
            return;
        // The first episode is the default when there is no progress, or when it belongs to
        // another release or an unlisted file.
        const release::File* candidate = &eps.front();
        if (opts_.resume && opts_.resume->hash == files_->hash)
        {
            for (std::size_t i = 0; i < eps.size(); ++i)
            {
                if (eps[i].id != opts_.resume->file)
                    continue;
                // An unfinished episode is resumed and a finished one leads to the next: with
                // three episodes, finishing the second picks the third. After the last one there
                // is no next, so it is picked again.
                candidate = opts_.resume->finished && i + 1 < eps.size() ? &eps[i + 1] : &eps[i];
                break;
            }
        }
        playFile(*candidate);
        return;
    }
    const PlayActions& actions = u_.playActions;
    if (!actions.dialog || !actions.prepare)
    {
        log::warn("no player launch in this window");
        return;
    }
    std::shared_ptr<PlayDialog> dialog = actions.dialog("", t_);
    dialog->setStatus("Подключаемся…", -1);
    // The title and choice are copied into the task, so playback can go on even if the page is
    // gone by the time the files arrive.
    QPointer<TitlePage> self(this);
    std::shared_ptr<Client> client = u_.clientPtr();
    Ui* ui = &u_;
    u_.spawn(
        [self, client, ui, dialog, t = t_, choice = opts_.selected]
        {
            auto answer =
                std::make_shared<Result<release::Files>>(client->files(t.id, choice.voice, choice.quality, choice.season));
            ui->post(
                [self, ui, dialog, t, answer]
                {
                    // Checked first, so an answer to a cancelled launch neither changes the page
                    // nor reports an error.
                    if (dialog->cancelled())
                        return;
                    if (!*answer)
                    {
                        dialog->hide();
                        ui->fail(answer->error());
                        return;
                    }
                    // Here only the page's existence matters, not whether it is current: the
                    // viewer is waiting on the dialog, which has its own cancel.
                    const release::Files& files = **answer;
                    if (self != nullptr)
                        self->files_ = files;
                    if (files.movie)
                    {
                        // When playback is done the options are asked for again, so the button
                        // text and the episode marks follow the new progress.
                        PlayTarget target{.title = t,
                                          .hash = files.hash,
                                          .file = files.movie->id,
                                          .season = files.movie->season,
                                          .episode = files.movie->episode,
                                          .voice = files.choice.voice,
                                          .onDone = [self]
                                          {
                                              if (self != nullptr)
                                                  self->loadOptions(std::nullopt);
                                          }};
                        ui->playActions.prepare(dialog, target);
                        return;
                    }
                    dialog->hide();
                    if (self == nullptr)
                        return;
                    // files_ is set by now, so for a series the second play() takes the branch
                    // with the episode list and doesn't ask again.
                    self->showEpisodes();
                    // A film whose release holds only episodes would come back here forever.
                    if (t.kind != "movie")
                        self->play();
                });
        });
}

// Starts one file of the loaded release. The hash and voice come from files_, so f has to belong
// to it; its fields are copied into the target, and the reference isn't needed after the call.
void TitlePage::playFile(const release::File& f)
{
    const PlayActions& actions = u_.playActions;
    if (!files_ || !actions.dialog || !actions.prepare)
    {
        log::warn("no player launch in this window");
        return;
    }
    QPointer<TitlePage> self(this);
    PlayTarget target{.title = t_,
                      .hash = files_->hash,
                      .file = f.id,
                      .season = f.season,
                      .episode = f.episode,
                      .voice = files_->choice.voice,
                      .onDone = [self]
                      {
                          if (self != nullptr)
                              self->loadOptions(std::nullopt);
                      }};
    actions.prepare(actions.dialog(subtitleOf(f), t_), target);
}

QString TitlePage::watchText() const
{
    return desktop::watchText(opts_.resume, t_.kind);
}

// Works from the progress alone, so it can be called without a page. Unfinished at 754 seconds of
// episode 3 gives "Продолжить · серия 3 · 12:34"; the same episode finished gives "Смотреть ·
// серия 4".
QString watchText(const std::optional<state::Progress>& resume, const std::string& kind)
{
    if (!resume)
        return "Смотреть";
    const state::Progress& p = *resume;
    if (!p.finished)
    {
        // Less than half a minute watched counts as not started.
        if (p.position < 30)
            return "Смотреть";
        if (p.episode > 0)
            return QString("Продолжить · серия %1 · %2").arg(p.episode).arg(clock(p.position));
        return "Продолжить · " + clock(p.position);
    }
    if (kind != "movie" && p.episode > 0)
        return QString("Смотреть · серия %1").arg(p.episode + 1);
    return "Смотреть";
}

} // namespace nemra::desktop
