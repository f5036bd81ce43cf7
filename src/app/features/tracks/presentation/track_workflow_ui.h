#pragma once

// The screen side of the track workflow: its messages, its dialogs and its
// navigation, for QML to show (TrackWorkflowDialogs.qml). A dialog request
// waits for its answer; a second request of the same kind dismisses the
// first, and so does the end of this object.

#include "core/async/liveness.h"
#include "core/async/shared_outcome.h"
#include "core/widgets/list_model.h"
#include "features/tracks/application/track_workflow.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace velorune {

class ProviderContainer;
enum class TrackMenuAction;

// Runs a track menu action that means the same on every page. Gives false for
// the actions the page itself answers (hiding a track, deleting a download).
bool runTrackMenuAction(const TrackWorkflow& workflow, TrackMenuAction action, const Track& track,
                        const QString& what);

class TrackWorkflowUi : public QObject, public TrackWorkflowHost {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a page's view-model.")
    // Roles playlistId, name, subtitle, holdsTrack.
    Q_PROPERTY(velorune::ListModelBase* playlistEntries READ playlistEntries CONSTANT)
    Q_PROPERTY(bool offerNewPlaylist READ offerNewPlaylist NOTIFY playlistSheetRequested)

public:
    explicit TrackWorkflowUi(QObject* parent = nullptr);
    ~TrackWorkflowUi() override;

    // Navigation goes through this container's router.
    void setContainer(ProviderContainer* container) { m_container = container; }
    // A workflow over this screen; it stops touching the screen once this
    // object is gone.
    TrackWorkflow workflow();
    LivenessToken shown() const { return m_guard.token(); }

    ListModelBase* playlistEntries() { return &m_entries; }
    bool offerNewPlaylist() const { return m_offerNewPlaylist; }

    // -1 dismissed, -2 the new-playlist entry, else the entry's row.
    Q_INVOKABLE void answerPlaylistSheet(int choice);
    // undefined or null: cancelled.
    Q_INVOKABLE void answerPlaylistName(const QVariant& text);
    Q_INVOKABLE void answerMetadata(bool save, const QString& title, const QString& artist, const QString& album,
                                    const QString& genre);
    Q_INVOKABLE void answerConfirm(bool yes);

    // TrackWorkflowHost
    void showMessage(const TrackWorkflowMessage& message) override;
    void open(const QString& location, const QVariant& extra) override;
    QCoro::Task<std::optional<PlaylistSheetChoice>> choosePlaylist(QList<PlaylistSheetEntry> entries,
                                                                   bool offerNewPlaylist) override;
    QCoro::Task<std::optional<QString>> askPlaylistName() override;
    QCoro::Task<std::optional<TrackMetadataFields>> editMetadata(TrackMetadataFields fields) override;
    QCoro::Task<bool> confirm(QString title, QString text, QString confirmLabel) override;

Q_SIGNALS:
    void messageRequested(const QString& text, const QString& actionLabel, const QString& actionPath, int durationMs,
                          bool error);
    void playlistSheetRequested();
    void playlistNameRequested();
    void metadataRequested(const QString& title, const QString& artist, const QString& album, const QString& genre);
    void confirmRequested(const QString& title, const QString& text, const QString& confirmLabel);
    // A location was opened (after the router took it).
    void opened(const QString& location);

private:
    void dismissAll();

    ProviderContainer* m_container = nullptr;
    ListModel<PlaylistSheetEntry> m_entries;
    bool m_offerNewPlaylist = false;
    SharedOutcome<std::optional<PlaylistSheetChoice>> m_sheet;
    SharedOutcome<std::optional<QString>> m_name;
    SharedOutcome<std::optional<TrackMetadataFields>> m_metadata;
    SharedOutcome<bool> m_confirm;
    LivenessGuard m_guard;
};

} // namespace velorune
