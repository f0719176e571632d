/*
 * Plays a torrent's file in an outside player. open resolves a release and either goes on to
 * prepare with its one video or pushes a page of files, whose tiles call playFile, which leads to
 * prepare too. prepare polls the preload and passes the tracks to play, which starts the player
 * process, reports a start that fails and, after mpv ends, has remember save the position.
 * Requests and waiting run on tasks given to Ui::spawn, which hand their results to the event
 * thread through Ui::post.
 */
#include "desktop/playback.h"

#include <thread>

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "core/log.h"
#include "desktop/cell_grid.h"
#include "desktop/client.h"
#include "desktop/format.h"
#include "desktop/player_dialog.h"
#include "desktop/theme.h"
#include "desktop/tiles.h"
#include "desktop/ui.h"
#include "desktop/videos.h"
#include "desktop/watch_later.h"
#include "desktop/widgets.h"
#include "media/episodes.h"

namespace nemra::desktop
{
namespace
{

using namespace std::chrono_literals;

constexpr auto kPoll = 300ms;
// Without a resume file mpv either played to the end or never really played.
constexpr auto kWatchedToTheEnd = 60s;

void information(Ui& ui, const QString& title, const QString& text)
{
    // open returns at once, so the box must live on the heap and delete itself when closed.
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, ui.window());
    theme::styleChrome(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("playerInformation");
    box->open();
}

QString trimmed(const QByteArray& out)
{
    return QString::fromUtf8(out).trimmed();
}

} // namespace

Playback::Playback(Ui& ui, PlayerSearch where)
    : ui_(ui)
    , where_(std::move(where))
{
}

// The returned closures keep this, so the Playback must outlive whoever holds them.
PlayActions Playback::actions()
{
    PlayActions a;
    a.dialog = [this](const QString& subtitle, const catalog::Title& title) -> std::shared_ptr<PlayDialog>
    {
        return newPlayerDialog(ui_, subtitle, title);
    };
    a.prepare = [this](const std::shared_ptr<PlayDialog>& dialog, const PlayTarget& target)
    {
        // The pages get their dialogs from the dialog action above, so this is always one of ours.
        if (auto ours = std::dynamic_pointer_cast<PlayerDialog>(dialog))
            prepare(ours, target);
    };
    a.open = [this](const trackers::Release& release, const catalog::Title& title)
    {
        open(release, title);
    };
    return a;
}

// Waits for the preload on a task, then starts the player from the event thread. Neither a failed
// request nor an error in the status gets as far as play; both hide the dialog and go to Ui::fail.
void Playback::prepare(const std::shared_ptr<PlayerDialog>& dialog, const PlayTarget& target)
{
    dialog->setStatus("Ищем источники…", -1);
    std::shared_ptr<Client> client = ui_.clientPtr();
    Ui* ui = &ui_;
    // Tells the service to cancel the preload; the request runs on a task of its own so that the
    // click does not wait for it.
    dialog->setOnCancel([ui, client, hash = target.hash, file = target.file]
                        { ui->spawn([client, hash, file] { client->cancelPreload(hash, file); }); });
    ui->spawn(
        [this, ui, client, dialog, target]
        {
            auto status = client->preload(target.hash, target.file);
            // Ends on one of four things: the file is ready, the service reports an error, a
            // request fails and leaves status empty, or the viewer cancels.
            while (status && !status->ready && status->error.empty() && !dialog->cancelled())
            {
                // The status is copied, as the next round overwrites it while the event thread may
                // still be drawing this one.
                ui->post([dialog, s = *status] { dialog->progress(s); });
                std::this_thread::sleep_for(kPoll);
                status = client->preloadStatus(target.hash, target.file);
            }
            std::vector<media::Track> tracks;
            if (status && status->error.empty() && !dialog->cancelled())
            {
                // Without the track list the player still plays, on its own first track.
                if (auto t = client->tracks(target.hash, target.file))
                    tracks = std::move(*t);
            }
            ui->post(
                [this, ui, dialog, target, status, tracks]
                {
                    // The viewer may have cancelled while the tracks were being read or this call
                    // was queued.
                    if (dialog->cancelled())
                        return;
                    if (!status)
                    {
                        dialog->hide();
                        ui->fail(status.error());
                        return;
                    }
                    if (!status->error.empty())
                    {
                        dialog->hide();
                        ui->fail(Error(status->error));
                        return;
                    }
                    dialog->setStatus("Запускаем плеер…", 1);
                    play(dialog, tracks, target);
                });
        });
}

// Runs on the event thread up to the spawn; the task then stays with the process for as long as
// the player is open. It tells a failed start from a normal one by how soon the process ends:
// within kQuickExit the viewer gets a message or just a hidden dialog, after it mpv's progress is
// saved and onDone runs.
void Playback::play(const std::shared_ptr<PlayerDialog>& dialog, const std::vector<media::Track>& tracks,
                    const PlayTarget& target)
{
    auto player = findPlayer(where_);
    if (!player)
    {
        dialog->hide();
        information(ui_, "Нужен видеоплеер", QString::fromStdString(player.error().what()));
        return;
    }
    std::string address = ui_.client().streamURL(target.hash, target.file);
    std::vector<std::string> args = player->args(dialog->title().toStdString(), address);
    if (player->name == "mpv")
    {
        // A number of 0 or below means there is no track to name, and mpv chooses by itself. For
        // track 2 the list begins with --aid=2.
        if (int n = media::trackFor(tracks, target.voice); n > 0)
            args.insert(args.begin(), fmt::format("--aid={}", n));
    }
    QStringList qargs;
    for (const auto& a : args)
        qargs << QString::fromStdString(a);

    std::shared_ptr<Client> client = ui_.clientPtr();
    Ui* ui = &ui_;
    // The process is started, watched and waited for on one task: the toolkit's
    // process object belongs to the thread that made it.
    ui_.spawn(
        [ui, client, dialog, tracks, target, address, qargs, player = *player]
        {
            QProcess p;
            // mpv writes its errors to standard output in most versions.
            p.setProcessChannelMode(QProcess::MergedChannels);
            // The player reads end of file at once instead of a pipe that nobody writes to.
            p.setStandardInputFile(QProcess::nullDevice());
            p.start(QString::fromStdString(player.path.string()), qargs);
            if (!p.waitForStarted(-1))
            {
                std::string err = p.errorString().toStdString();
                ui->post(
                    [ui, dialog, name = player.name, err]
                    {
                        dialog->hide();
                        log::warn("player", {{"name", name}, {"err", err}});
                        information(*ui, "Не получилось", QString::fromStdString(playerStartFailedText()));
                    });
                return;
            }
            auto started = std::chrono::steady_clock::now();
            // What remains of the quick-exit window, at or below zero once it has passed.
            auto left = [started]
            {
                return kQuickExit - (std::chrono::steady_clock::now() - started);
            };
            QByteArray output;
            while (p.state() != QProcess::NotRunning && left() > 0s)
            {
                // Rounded up, since 0.4 ms cut down to 0 would make the loop spin without waiting.
                p.waitForFinished(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left()).count()));
                output += p.readAll();
            }
            if (p.state() == QProcess::NotRunning)
            {
                output += p.readAll();
                bool failed = p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0;
                // mpv closing this early counts as a failure even with exit code 0; another player
                // that does so cleanly just has its dialog hidden. Neither case saves progress or
                // runs onDone.
                if (failed || player.name == "mpv")
                {
                    QString report = trimmed(output);
                    // The log gets the player's own words if there are any, else the process error
                    // or exit code, else a fixed text.
                    if (report.isEmpty() && failed)
                        report = p.exitStatus() != QProcess::NormalExit ? p.errorString()
                                                                        : QString("exit status %1").arg(p.exitCode());
                    if (report.isEmpty())
                        report = "плеер закрылся сразу после запуска";
                    log::warn("player quit at once", {{"out", shortText(report.toStdString(), 2000)}});
                    ui->post(
                        [ui, dialog]
                        {
                            dialog->hide();
                            information(*ui, "Не получилось", "Видео не запустилось. Попробуйте другую озвучку или качество.");
                        });
                }
                else
                    ui->post([dialog] { dialog->hide(); });
                return;
            }
            ui->post([dialog] { dialog->hide(); });
            // The player's output is of no use after the start; read it away as it
            // comes.
            while (!p.waitForFinished(1000) && p.state() != QProcess::NotRunning)
                p.readAll();
            if (player.name == "mpv")
            {
                // A client of its own: the window may have closed while the player ran, which
                // ends every request of the window's client, and the progress is still wanted.
                Client own(client->base());
                remember(own, address, tracks, std::chrono::steady_clock::now() - started, target);
            }
            // Reached whatever the exit code, for a player that stayed open past the window.
            ui->post(
                [ui, onDone = target.onDone]
                {
                    // The row of titles to continue has changed.
                    ui->dropSection(0);
                    if (onDone)
                        onDone();
                });
        });
}

// Turns mpv's resume file into progress for the title. A file with start 754 saves position 754;
// without one, a run of 40 s saves nothing and a run of 45 minutes saves the file as finished at
// position 0. Sends requests and waits for them, so it belongs on a background thread.
void remember(Client& client, const std::string& address, const std::vector<media::Track>& tracks,
              std::chrono::steady_clock::duration elapsed, const PlayTarget& target)
{
    if (target.title.id.empty())
        return;
    WatchLater w = watchLater(address);
    state::Progress progress;
    progress.titleId = target.title.id;
    progress.hash = target.hash;
    progress.file = target.file;
    progress.season = target.season;
    progress.episode = target.episode;
    progress.position = w.start;
    if (!w.found)
    {
        if (elapsed < kWatchedToTheEnd)
            return;
        progress.finished = true;
        progress.position = 0;
    }
    (void)client.setProgress(progress);

    // A track chosen inside the player names the voice the viewer wants next
    // time.
    if (w.aid == 0 || w.aid == media::trackFor(tracks, target.voice))
        return;
    // A track without a name cannot be matched to a voice, so it is passed over.
    auto track =
        std::find_if(tracks.begin(), tracks.end(), [&](const media::Track& t) { return t.number == w.aid && !t.name.empty(); });
    if (track == tracks.end())
        return;
    auto options = client.options(target.title.id, std::nullopt);
    if (!options)
        return;
    // trackFor picks a track for a voice; with this one track in the list it answers the reverse
    // question, which voice the track belongs to. The first match wins.
    std::vector<media::Track> one = {*track};
    for (const auto& voice : options->voices)
    {
        // Quality and season are sent as they stand, so that just the voice changes.
        if (media::trackFor(one, voice) > 0)
        {
            (void)client.setPrefs(target.title.id, voice, options->selected.quality, options->selected.season);
            return;
        }
    }
}

// Asks the service to open the release, then goes by its number of videos: none gives a message,
// one plays at once, more are listed on a page.
void Playback::open(const trackers::Release& release, const catalog::Title& title)
{
    auto dialog = newPlayerDialog(ui_, {}, title);
    dialog->setStatus("Подключаемся…", -1);
    std::int64_t gen = ui_.gen();
    std::shared_ptr<Client> client = ui_.clientPtr();
    Ui* ui = &ui_;
    ui_.spawn(
        [this, ui, client, dialog, gen, title, source = release.source]
        {
            auto info = client->open(source);
            ui->post(
                [this, ui, dialog, gen, title, info]
                {
                    if (dialog->cancelled())
                        return;
                    if (!info)
                    {
                        dialog->hide();
                        ui->fail(info.error());
                        return;
                    }
                    auto videos = videosOf(info->files);
                    if (videos.empty())
                    {
                        dialog->hide();
                        information(*ui, "Нет видео", "В этой раздаче нет видеофайлов — выберите другую.");
                        return;
                    }
                    if (videos.size() == 1)
                    {
                        // The same dialog carries on. Season, episode and voice stay unset, since
                        // nothing here has chosen them.
                        PlayTarget target;
                        target.title = title;
                        target.hash = info->hash;
                        target.file = videos.front().id;
                        prepare(dialog, target);
                        return;
                    }
                    dialog->hide();
                    // A page pushed after the viewer went elsewhere would cover what they are
                    // looking at.
                    if (ui->gen() == gen)
                        ui->push(rawFilesPage(info->hash, info->name, info->files, title));
                });
        });
}

// Leaves season, episode and voice at their defaults, so saved progress names the file but not the
// episode number shown on the tile.
void Playback::playFile(const QString& subtitle, const catalog::Title& title, const std::string& hash, int file)
{
    PlayTarget target;
    target.title = title;
    target.hash = hash;
    target.file = file;
    prepare(newPlayerDialog(ui_, subtitle, title), target);
}

// Lists the videos by season when groupEpisodes could number them, else as plain rows under
// cleaned names. The handlers copy title and hash, because the page outlives the arguments.
QWidget* Playback::rawFilesPage(const std::string& hash, const std::string& name, const std::vector<engine::FileEntry>& files,
                                const catalog::Title& title)
{
    auto* page = new QScrollArea;
    page->setObjectName("rawFilesPage");
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(page);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(10);
    auto* heading = new QLabel(QString::fromStdString(name));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    col->addWidget(heading);

    auto videos = videosOf(files);
    auto grouping = media::groupEpisodes(videos);
    if (grouping.numbered)
    {
        for (const auto& group : grouping.groups)
        {
            // A single group without a season number gets no heading. Next to others, a season of
            // 0 is shown as 1.
            if (grouping.groups.size() > 1 || group.season > 0)
                col->addWidget(desktop::heading(QString("Сезон %1").arg(std::max(1, group.season)), 18));
            auto* tiles = new QWidget;
            auto* grid = new CellGrid(kTileCellWidth, kTileCellHeight, tiles);
            for (const auto& ep : group.episodes)
            {
                grid->addWidget(episodeTile(ep.number, {},
                                            [this, title, hash, id = ep.file.id, n = ep.number]
                                            { playFile(QString("Серия %1").arg(n), title, hash, id); }));
            }
            col->addWidget(tiles);
        }
        for (const auto& extra : grouping.extras)
        {
            QString label = QString::fromStdString(extra.name);
            col->addWidget(fileRow(label, extra.file.size,
                                   [this, title, hash, id = extra.file.id, label] { playFile(label, title, hash, id); }));
        }
    }
    else
    {
        for (const auto& v : videos)
        {
            QString label = QString::fromStdString(media::cleanName(v.path));
            col->addWidget(fileRow(label, v.size, [this, title, hash, id = v.id, label] { playFile(label, title, hash, id); }));
        }
    }
    col->addStretch(1);
    page->setWidget(content);
    return page;
}

} // namespace nemra::desktop
