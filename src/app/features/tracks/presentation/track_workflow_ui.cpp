/*
 * Lets a track operation ask the user something and carry on with the answer. Each kind of dialog
 * has one shared outcome: a request settles the old outcome, puts a fresh one in its place, emits
 * a signal for the view and waits on its own copy, and the matching answer method settles the
 * current one. The playlist sheet also reads its rows and its new-playlist flag from this object,
 * so both are in place before the signal goes out. The free function at the end maps a menu action
 * to the workflow call that performs it.
 */
#include "features/tracks/presentation/track_workflow_ui.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "features/tracks/presentation/track_presentation.h"

namespace velorune {

TrackWorkflowUi::TrackWorkflowUi(QObject* parent)
    : QObject(parent)
    , m_entries({{"playlistId", [](const PlaylistSheetEntry& e) { return QVariant(e.id); }},
                 {"name", [](const PlaylistSheetEntry& e) { return QVariant(e.name); }},
                 {"subtitle", [](const PlaylistSheetEntry& e) { return QVariant(e.subtitle); }},
                 {"holdsTrack", [](const PlaylistSheetEntry& e) { return QVariant(e.holdsTrack); }}},
                this)
{
    // Nothing is pending at first.
    m_sheet.setValue(std::nullopt);
    m_name.setValue(std::nullopt);
    m_metadata.setValue(std::nullopt);
    m_confirm.setValue(false);
}

TrackWorkflowUi::~TrackWorkflowUi()
{
    // Waiting operations resume and find the screen gone.
    m_guard.invalidate();
    // The token is invalidated first because these answers may resume the waiting operations, and
    // they look at the token to learn that they must leave the screen alone.
    dismissAll();
}

void TrackWorkflowUi::dismissAll()
{
    m_sheet.setValue(std::nullopt);
    m_name.setValue(std::nullopt);
    m_metadata.setValue(std::nullopt);
    m_confirm.setValue(false);
}

TrackWorkflow TrackWorkflowUi::workflow()
{
    // The container must have been set, as it is dereferenced here. The token lets the workflow
    // notice the end of this object.
    return TrackWorkflow(*m_container, *this, m_guard.token());
}

void TrackWorkflowUi::showMessage(const TrackWorkflowMessage& message)
{
    Q_EMIT messageRequested(message.text, message.actionLabel, message.actionPath, message.durationMs, message.error);
}

void TrackWorkflowUi::open(const QString& location, const QVariant& extra)
{
    if (!m_container)
        return;
    // A page already on top is not pushed again: each tap of a double-click
    // plays, and a second player page slid in over the first.
    if (const std::shared_ptr<AppRouter> router = m_container->read(routerProvider); router && router->location() != location)
        router->push(location, extra);
    Q_EMIT opened(location);
}

QCoro::Task<std::optional<PlaylistSheetChoice>> TrackWorkflowUi::choosePlaylist(QList<PlaylistSheetEntry> entries,
                                                                                 bool offerNewPlaylist)
{
    // Releases an operation still waiting on an earlier sheet. If the outcome were only replaced,
    // no answer could reach that operation any more.
    m_sheet.setValue(std::nullopt);
    m_sheet = {};
    // This copy stays tied to the present request; m_sheet may belong to a later one by the time
    // the answer comes.
    const SharedOutcome<std::optional<PlaylistSheetChoice>> answer = m_sheet;
    m_entries.replace(std::move(entries));
    // The property has playlistSheetRequested as its notify signal, so the flag has to change
    // before the emit for bindings to read the new value.
    m_offerNewPlaylist = offerNewPlaylist;
    Q_EMIT playlistSheetRequested();
    auto waiting = answer.wait();
    const auto result = co_await waiting;
    co_return result;
}

void TrackWorkflowUi::answerPlaylistSheet(int choice)
{
    // With three entries, 0 to 2 pick a row; 3, -1, and -2 when no new playlist was offered,
    // dismiss the sheet.
    if (choice == -2 && m_offerNewPlaylist)
        m_sheet.setValue(PlaylistSheetChoice{true, -1});
    else if (choice >= 0 && choice < m_entries.size())
        m_sheet.setValue(PlaylistSheetChoice{false, choice});
    else
        m_sheet.setValue(std::nullopt);
}

QCoro::Task<std::optional<QString>> TrackWorkflowUi::askPlaylistName()
{
    m_name.setValue(std::nullopt);
    m_name = {};
    const SharedOutcome<std::optional<QString>> answer = m_name;
    Q_EMIT playlistNameRequested();
    auto waiting = answer.wait();
    const auto result = co_await waiting;
    co_return result;
}

void TrackWorkflowUi::answerPlaylistName(const QVariant& text)
{
    // A text that is merely empty is not a cancellation; it goes on to the waiting operation as
    // the name.
    if (!text.isValid() || text.isNull())
        m_name.setValue(std::nullopt);
    else
        m_name.setValue(text.toString());
}

QCoro::Task<std::optional<TrackMetadataFields>> TrackWorkflowUi::editMetadata(TrackMetadataFields fields)
{
    m_metadata.setValue(std::nullopt);
    m_metadata = {};
    const SharedOutcome<std::optional<TrackMetadataFields>> answer = m_metadata;
    Q_EMIT metadataRequested(fields.title, fields.artist, fields.album, fields.genre);
    auto waiting = answer.wait();
    const auto result = co_await waiting;
    co_return result;
}

void TrackWorkflowUi::answerMetadata(bool save, const QString& title, const QString& artist, const QString& album,
                                     const QString& genre)
{
    if (save)
        m_metadata.setValue(TrackMetadataFields{title, artist, album, genre});
    else
        m_metadata.setValue(std::nullopt);
}

QCoro::Task<bool> TrackWorkflowUi::confirm(QString title, QString text, QString confirmLabel)
{
    // Ends an earlier question with no, so its operation does not go on as though the user had
    // agreed.
    m_confirm.setValue(false);
    m_confirm = {};
    const SharedOutcome<bool> answer = m_confirm;
    Q_EMIT confirmRequested(title, text, confirmLabel);
    auto waiting = answer.wait();
    const auto result = co_await waiting;
    co_return result;
}

void TrackWorkflowUi::answerConfirm(bool yes)
{
    m_confirm.setValue(yes);
}

// Calls that return a task are run detached, with what as their label, so true means the action
// was taken on, not that it has finished.
bool runTrackMenuAction(const TrackWorkflow& workflow, TrackMenuAction action, const Track& track,
                        const QString& what)
{
    switch (action) {
    case TrackMenuAction::playNow:
        runDetached(workflow.playNow(track), what);
        return true;
    case TrackMenuAction::playNext:
        runDetached(workflow.playNext(track), what);
        return true;
    case TrackMenuAction::addToQueue:
        runDetached(workflow.addToQueue(track), what);
        return true;
    case TrackMenuAction::addToPlaylist:
        runDetached(workflow.showPlaylistPicker(track), what);
        return true;
    case TrackMenuAction::viewAlbum:
        workflow.viewAlbum(track);
        return true;
    case TrackMenuAction::viewArtist:
        workflow.viewArtist(track);
        return true;
    case TrackMenuAction::information:
        workflow.showInformation(track);
        return true;
    case TrackMenuAction::toggleFavorite:
        runDetached(workflow.toggleFavorite(track), what);
        return true;
    case TrackMenuAction::lyrics:
        workflow.showLyrics(track);
        return true;
    case TrackMenuAction::scrape:
        workflow.scrapeMetadata(track);
        return true;
    case TrackMenuAction::editMetadata:
        runDetached(workflow.editMetadata(track), what);
        return true;
    case TrackMenuAction::download:
        runDetached(workflow.downloadTrack(track), what);
        return true;
    case TrackMenuAction::pushToXiaoAi:
        runDetached(workflow.pushTrackToXiaoAi(track), what);
        return true;
    case TrackMenuAction::hideFromLibrary:
    case TrackMenuAction::deleteDownload:
        return false;
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, so a
    // compiler that checks enum switches can point out an enumerator added later.
    return false;
}

} // namespace velorune
