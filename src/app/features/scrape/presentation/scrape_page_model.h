#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/scrape/domain/scrape_records.h"
#include "features/scrape/presentation/scrape_candidate_detail.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace velorune {

template<class T>
class AsyncValue;

// One candidate in the workbench's list.
struct ScrapeCandidateRow {
    QString title;
    QString subtitle;
    QString confidenceText;
    bool selected = false;
};

// The metadata scraping workbench of one track: the search (at once without
// terms, so the server uses the track's saved metadata), the search fields,
// the candidates, the chosen candidate's detail and the apply. `trackId` and
// `initialTrack` (a Track in a QVariant, anything else ignored) are set
// before the view-model attaches. Roles of candidates: title, subtitle,
// confidenceText, selected.
class ScrapePageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)
    Q_PROPERTY(QVariant initialTrack READ initialTrack WRITE setInitialTrack NOTIFY trackIdChanged)
    // Summary of the track as last known (the route's, then an apply's).
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY trackChanged)
    Q_PROPERTY(QString trackTitle READ trackTitle NOTIFY trackChanged)
    Q_PROPERTY(QString trackArtist READ trackArtist NOTIFY trackChanged)
    Q_PROPERTY(QString trackAlbum READ trackAlbum NOTIFY trackChanged)
    Q_PROPERTY(QStringList trackGenres READ trackGenres NOTIFY trackChanged)
    // The search fields, exactly as typed.
    Q_PROPERTY(QString searchTitle READ searchTitle WRITE setSearchTitle NOTIFY fieldsChanged)
    Q_PROPERTY(QString searchArtist READ searchArtist WRITE setSearchArtist NOTIFY fieldsChanged)
    Q_PROPERTY(QString searchAlbum READ searchAlbum WRITE setSearchAlbum NOTIFY fieldsChanged)
    // The active search's non-blank terms as "Label: term", title first.
    Q_PROPERTY(QStringList activeQueryChips READ activeQueryChips NOTIFY searchChanged)
    // "busy", "error", "empty" or "ready".
    Q_PROPERTY(QString searchPhase READ searchPhase NOTIFY searchChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY searchChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY searchChanged)
    Q_PROPERTY(QString candidateCountText READ candidateCountText NOTIFY searchChanged)
    Q_PROPERTY(velorune::ListModelBase* candidates READ candidates CONSTANT)
    Q_PROPERTY(velorune::ScrapeCandidateDetailModel* detail READ detail CONSTANT)
    Q_PROPERTY(bool hasApplied READ hasApplied NOTIFY appliedChanged)
    Q_PROPERTY(QString appliedText READ appliedText NOTIFY appliedChanged)

public:
    explicit ScrapePageModel(QObject* parent = nullptr);
    ~ScrapePageModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& id);
    QVariant initialTrack() const;
    void setInitialTrack(const QVariant& track);

    bool hasTrack() const { return m_currentTrack.has_value(); }
    QString trackTitle() const;
    QString trackArtist() const;
    QString trackAlbum() const;
    QStringList trackGenres() const { return m_currentTrack ? m_currentTrack->genres : QStringList(); }
    const std::optional<Track>& currentTrack() const { return m_currentTrack; }

    QString searchTitle() const { return m_searchTitle; }
    void setSearchTitle(const QString& text);
    QString searchArtist() const { return m_searchArtist; }
    void setSearchArtist(const QString& text);
    QString searchAlbum() const { return m_searchAlbum; }
    void setSearchAlbum(const QString& text);

    QStringList activeQueryChips() const;
    const ScrapeSearchQuery& activeQuery() const { return m_activeQuery; }
    QString searchPhase() const;
    bool busy() const { return m_busy; }
    QString errorText() const;
    QString candidateCountText() const;
    ListModelBase* candidates() { return &m_candidates; }
    ScrapeCandidateDetailModel* detail() { return &m_detail; }
    bool hasApplied() const { return m_lastApply.has_value(); }
    QString appliedText() const;

    // Asks the server again with the active search.
    Q_INVOKABLE void searchAgain();
    // The fields' texts become the active search, which is sent again even
    // when its terms are the same; the choice of candidate and the applied
    // note go.
    Q_INVOKABLE void searchWithEditedDetails();
    // The fields take the track's title, artist and album again.
    Q_INVOKABLE void resetFields();
    Q_INVOKABLE void selectCandidate(int row);

    // Applies `fields` of `candidate` to the track; a message tells how it went.
    QCoro::Task<void> applyCandidate(ScrapeCandidate candidate, QList<ScrapeField> fields);

    // The failure as the page shows it.
    static QString friendlyError(const std::exception_ptr& failure);

Q_SIGNALS:
    void trackIdChanged();
    void trackChanged();
    void fieldsChanged();
    void searchChanged();
    void appliedChanged();
    // A transient message at the bottom of the page.
    void messageRequested(const QString& text);

protected:
    void onAttached() override;

private:
    ScrapeSearchRequest request() const { return {m_trackId, m_activeQuery}; }
    void startSearch();
    void showSearch(const AsyncValue<ScrapeSearchResult>& value);
    void showCandidates();
    void fillFields();
    const ScrapeCandidate* selectedCandidate(int* row = nullptr) const;
    // Waits for the search (asked again first when `invalidate`); a failure is only logged.
    static QCoro::Task<void> reloadSearch(QPointer<ScrapePageModel> self, ScrapeSearchRequest request,
                                          bool invalidate);

    QString m_trackId;
    std::optional<Track> routeTrack() const;

    std::optional<Track> m_initialTrack;
    std::optional<Track> m_currentTrack;
    QString m_searchTitle;
    QString m_searchArtist;
    QString m_searchAlbum;
    ScrapeSearchQuery m_activeQuery;
    // The candidate picked: its row and what stood there (provider, id), so
    // a new answer keeps it only where it still stands, else finds it.
    std::optional<int> m_selectedRow;
    std::pair<QString, QString> m_selectedKey;
    std::optional<ScrapeApplyResult> m_lastApply;
    // The values this page wrote into the track since its last new search.
    std::map<ScrapeField, QJsonValue> m_appliedValues;
    // Bumped by a new search or track: an apply that lands later leaves the
    // typed fields and the applied note alone.
    int m_searchGeneration = 0;

    ProviderSubscription m_search;
    bool m_busy = true;
    std::exception_ptr m_failure;
    std::optional<ScrapeSearchResult> m_result;
    ListModel<ScrapeCandidateRow> m_candidates;
    ScrapeCandidateDetailModel m_detail;
};

} // namespace velorune
