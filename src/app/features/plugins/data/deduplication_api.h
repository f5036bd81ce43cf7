#pragma once

// The server's duplicate detection: a scan that groups the copies of one
// song (same artist, same title) and names the copy a strategy keeps, and
// the hide of surplus copies. The answers are read strictly: a value of
// another JSON type than the server's documented one fails the call with
// TypeError. Failures of the HTTP client reach the caller as they are.

#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QByteArrayView>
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

// Reads a scan's answer as its body arrives, one group at a time: neither
// the whole body nor its JSON tree is ever held (for a large library they
// are many times the records read from them), only the records read so far
// and the group being read. `finish` gives what fromAnswer gives for the
// whole body decoded as JSON: the same records or the same failure.
class DuplicateScanStreamReader {
public:
    DuplicateScanStreamReader();
    ~DuplicateScanStreamReader();
    DuplicateScanStreamReader(const DuplicateScanStreamReader&) = delete;
    DuplicateScanStreamReader& operator=(const DuplicateScanStreamReader&) = delete;

    void feed(QByteArrayView chunk);
    // After the last chunk.
    DuplicateScanResult finish();

private:
    struct State;
    std::unique_ptr<State> d;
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
