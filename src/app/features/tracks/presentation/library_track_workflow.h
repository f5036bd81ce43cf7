#pragma once

// A library page's side of the track workflow: the screen part that
// TrackWorkflowDialogs shows (messages, playlist sheet, name prompt,
// metadata editor, questions), the favourite ids the hearts read, and the
// track menu's entries by name. Owned by the page's view-model, which
// attaches it with itself.

#include "core/state/provider_subscription.h"
#include "features/tracks/application/track_workflow.h"
#include "features/tracks/presentation/track_workflow_ui.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

class ProviderContainer;

class LibraryTrackWorkflow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a page's view-model.")
    Q_PROPERTY(velorune::TrackWorkflowUi* ui READ ui CONSTANT)
    // Bumped whenever the favourite ids change (bindings call isFavorite).
    Q_PROPERTY(int favoritesRevision READ favoritesRevision NOTIFY favoritesChanged)

public:
    explicit LibraryTrackWorkflow(QObject* parent = nullptr);
    ~LibraryTrackWorkflow() override;

    // Acts over this container from now on (once; later calls are ignored).
    void attach(ProviderContainer& container);
    bool isAttached() const { return m_container != nullptr; }

    TrackWorkflowUi* ui() { return &m_ui; }
    int favoritesRevision() const { return m_favoritesRevision; }
    Q_INVOKABLE bool isFavorite(const QString& trackId) const { return m_favoriteIds.contains(trackId); }

    // A workflow over the page; only once attached.
    TrackWorkflow workflow();

    // The tracks become the queue from `start` (clamped into the list) and
    // the player opens; nothing for an empty list.
    void playTracks(const QList<Track>& tracks, int start);
    // A menu entry or a page's button by its action name (playNow, playNext,
    // addToQueue, addToPlaylist, toggleFavorite, editMetadata, download,
    // pushToXiaoAi, ...); unknown names and those the menu handles itself do
    // nothing.
    void run(const QString& action, const Track& track);

Q_SIGNALS:
    void favoritesChanged();

private:
    ProviderContainer* m_container = nullptr;
    TrackWorkflowUi m_ui;
    QSet<QString> m_favoriteIds;
    int m_favoritesRevision = 0;
    ProviderSubscription m_favorites;
};

} // namespace velorune
