#pragma once

#include "core/widgets/view_model.h"
#include "features/discover/domain/discovery_data.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/tracks/presentation/track_list_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

template<class T>
class AsyncValue;
struct ListeningReport;

// The start page: the server's recommendations as rails and the daily card,
// the year's listening ranking, the search hand-off to the tracks page, and
// library picks in the empty rails while discovery fails. Every list has the
// roles of TrackListModel.
class DiscoverPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // Discovery is loading (also on a refresh): the page shows a spinner.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Discovery failed and the rails show library picks.
    Q_PROPERTY(bool showFallbackNotice READ showFallbackNotice NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* forYou READ forYou CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* daily READ daily CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* recent READ recent CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* recentlyAdded READ recentlyAdded CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* more READ more CONSTANT)
    // The year's first five top tracks.
    Q_PROPERTY(velorune::ListModelBase* ranking READ ranking CONSTANT)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)

public:
    static constexpr int rankingRows = 5;
    // Library tracks asked for while discovery fails: enough for every rail.
    static constexpr int fallbackTracks = 30;

    explicit DiscoverPageModel(QObject* parent = nullptr);
    ~DiscoverPageModel() override;

    bool loading() const { return m_loading; }
    bool showFallbackNotice() const { return m_hasError && m_resolved.showsFallback; }
    ListModelBase* forYou() { return &m_forYou; }
    ListModelBase* daily() { return &m_daily; }
    ListModelBase* recent() { return &m_recent; }
    ListModelBase* recentlyAdded() { return &m_recentlyAdded; }
    ListModelBase* more() { return &m_more; }
    ListModelBase* ranking() { return &m_ranking; }
    const ResolvedRecommendations& resolved() const { return m_resolved; }
    const QList<Track>& rankingTracks() const { return m_ranking.rows(); }
    QString serverBaseUrl() const { return m_serverBaseUrl; }

    // A poster, tile or ranking row: that track alone plays. `list` is
    // forYou, daily, recent, recentlyAdded, more or ranking.
    Q_INVOKABLE void play(const QString& list, int row);
    // The daily card's play button: the daily tracks from the first.
    Q_INVOKABLE void playDaily();
    // Asks for the recommendations and the year's report again.
    Q_INVOKABLE void refresh();
    // The search: "/tracks" with the trimmed text as "q", in place of the
    // whole stack.
    Q_INVOKABLE void openSearch(const QString& text);
    // A heading's "View all": the tracks page or the report page.
    Q_INVOKABLE void openLocation(const QString& location);

Q_SIGNALS:
    void changed();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void showDiscovery(const AsyncValue<DiscoveryData>& value);
    void showReport(const AsyncValue<ListeningReport>& value);
    void resolve();
    QCoro::Task<void> loadFallback(int generation);
    TrackListModel* listNamed(const QString& name);

    bool m_loading = true;
    bool m_hasError = false;
    DiscoveryData m_data;
    QList<Track> m_fallback;
    // Counts failed answers; a library pick that arrives after a newer one
    // is dropped.
    int m_fallbackGeneration = 0;
    bool m_fallbackLoaded = false;
    ResolvedRecommendations m_resolved;
    int m_year = 0;
    TrackListModel m_forYou;
    TrackListModel m_daily;
    TrackListModel m_recent;
    TrackListModel m_recentlyAdded;
    TrackListModel m_more;
    TrackListModel m_ranking;
    QString m_serverBaseUrl;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
