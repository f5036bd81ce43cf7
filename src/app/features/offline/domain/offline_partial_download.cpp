/*
 * Carries the state of an unfinished download to and from JSON and makes copies that record
 * further progress. Reading hands each nested part to its own type and lets their exceptions pass,
 * so a caller gets a whole record or none. Source addresses go through the two URI functions here
 * in both directions.
 */
#include "features/offline/domain/offline_partial_download.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "features/offline/domain/offline_json.h"

namespace velorune {

QString offlineUriText(const QUrl& uri)
{
    return uri.toString(QUrl::FullyEncoded);
}

QUrl parseOfflineUri(const QString& text)
{
    // An empty QUrl counts as invalid, so without this test the empty text would throw below. It
    // is also what offlineUriText writes for an empty URI, so such a record can be read back.
    if (text.isEmpty())
        return QUrl();
    // Strict mode refuses malformed text, where QUrl's default tolerant mode would try to repair
    // it.
    QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid())
        throw FormatError(QStringLiteral("Invalid URI: \"%1\"").arg(text));
    return uri;
}

OfflinePartialDownload::OfflinePartialDownload(OfflineCacheScope scope, QString trackId, QUrl sourceUri,
                                               qint64 downloadedBytes, std::optional<qint64> totalBytes,
                                               OfflineMediaMetadata metadata, OfflineTrackSnapshot trackSnapshot,
                                               Instant updatedAt)
    : m_scope(std::move(scope))
    , m_trackId(std::move(trackId))
    , m_sourceUri(std::move(sourceUri))
    , m_downloadedBytes(downloadedBytes)
    , m_totalBytes(totalBytes)
    , m_metadata(std::move(metadata))
    , m_trackSnapshot(std::move(trackSnapshot))
    , m_updatedAt(updatedAt)
{
}

OfflinePartialDownload OfflinePartialDownload::copyWith(const Changes& changes) const
{
    OfflinePartialDownload copy = *this;
    // The test is for presence, not for a non-zero number, so a count of 0 that is set does reset
    // the progress.
    if (changes.downloadedBytes)
        copy.m_downloadedBytes = *changes.downloadedBytes;
    if (changes.metadata)
        copy.m_metadata = *changes.metadata;
    if (changes.updatedAt)
        copy.m_updatedAt = *changes.updatedAt;
    return copy;
}

OfflinePartialDownload OfflinePartialDownload::fromJson(const QJsonObject& json)
{
    // Reading the scope in a statement of its own makes its errors come before those of the other
    // members. C++ does not fix the order in which the constructor arguments below are evaluated,
    // so with several bad members among them the one reported may vary.
    OfflineCacheScope scope = OfflineCacheScope::fromJson(readObjectMember(json, QLatin1StringView("scope")));
    // A missing track id becomes empty text and a missing downloadedBytes becomes 0, but
    // totalBytes stays optional, which keeps an unknown size apart from a size of zero.
    return OfflinePartialDownload(
        std::move(scope), readTextMember(json, QLatin1StringView("trackId")).value_or(QString()),
        parseOfflineUri(readTextMember(json, QLatin1StringView("sourceUri")).value_or(QString())),
        readExactInt(json.value(QLatin1StringView("downloadedBytes")), u"downloadedBytes").value_or(0),
        readExactInt(json.value(QLatin1StringView("totalBytes")), u"totalBytes"),
        OfflineMediaMetadata::fromJson(readObjectMember(json, QLatin1StringView("metadata"))),
        OfflineTrackSnapshot::fromJson(readObjectMember(json, QLatin1StringView("trackSnapshot"))),
        readInstantMember(json, QLatin1StringView("updatedAt")));
}

OrderedJsonObject OfflinePartialDownload::toJson() const
{
    // fromJson looks up these same spellings, so a key renamed here must be renamed there too, or
    // old and new records lose that member.
    return OrderedJsonObject{
        {QStringLiteral("downloadedBytes"), m_downloadedBytes},
        {QStringLiteral("metadata"), m_metadata.toJson()},
        {QStringLiteral("trackSnapshot"), m_trackSnapshot.toJson()},
        {QStringLiteral("scope"), m_scope.toJson()},
        {QStringLiteral("sourceUri"), offlineUriText(m_sourceUri)},
        {QStringLiteral("totalBytes"), optionalJson(m_totalBytes)},
        {QStringLiteral("trackId"), m_trackId},
        {QStringLiteral("updatedAt"), instantJson(m_updatedAt)},
    };
}

} // namespace velorune
