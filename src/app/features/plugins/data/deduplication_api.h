#pragma once

// The server's duplicate detection: a scan that groups the copies of one
// song (same artist, same title) and names the copy a strategy keeps, and
// the hide of surplus copies. The answers are read strictly: a value of
// another JSON type than the server's documented one fails the call with
// TypeError. Failures of the HTTP client reach the caller as they are.

#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace velorune {

class HttpClient;

struct DuplicateGroup {
    QString title;
    QString artist;
    Track keepTrack;
    QList<Track> duplicateTracks; // the server's order

    static DuplicateGroup fromJson(const QJsonObject& json);
};

struct DuplicateScanResult {
    QString strategy;
    qint64 totalGroups = 0;
    qint64 totalDuplicateTracks = 0;
    QList<DuplicateGroup> groups; // the server's order

    // A body that is no JSON object fails too.
    static DuplicateScanResult fromAnswer(const QJsonValue& answer);

    // The ids of every duplicate, group by group.
    QStringList duplicateIds() const;
    // Without the given copies: groups left with none are dropped and both
    // totals counted again; the strategy stays.
    DuplicateScanResult without(const QSet<QString>& hiddenIds) const;
};

// A hide's answer: its integer "count", else "hidden_count", else 0.
qint64 duplicateHiddenCountFromAnswer(const QJsonValue& answer);

// The strategies in the order the page offers them: wire word and label.
struct DuplicateStrategy {
    QString wireWord;
    QString label;
};
const QList<DuplicateStrategy>& duplicateStrategies();

class DeduplicationApi {
public:
    explicit DeduplicationApi(std::shared_ptr<HttpClient> client);
    virtual ~DeduplicationApi() = default;

    virtual QCoro::Task<DuplicateScanResult> scanDuplicates(QString strategy);
    virtual QCoro::Task<qint64> batchHideDuplicates(QStringList trackIds);

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<DeduplicationApi>> deduplicationApiProvider;

} // namespace velorune
