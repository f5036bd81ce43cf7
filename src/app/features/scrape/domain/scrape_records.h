#pragma once

// The records of metadata scraping: what the workbench asks the server for,
// the candidates it answers with, and what an apply changed. Their readers
// take whatever the server sends; their writers make the request bodies.

#include "features/tracks/domain/track.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace velorune {

// The fields scraping can fill, in this order.
enum class ScrapeField { title, artist, album, albumArtist, year, trackNumber, discNumber, genre, artworkUrl, lyrics };

// Every field, title first.
const QList<ScrapeField>& allScrapeFields();
// The name of a field in every JSON key and value of the exchange ("album_artist").
QString scrapeFieldApiName(ScrapeField field);
// The field of a name: its API name exactly (case matters), or "genres" for
// genre; none for anything else.
std::optional<ScrapeField> scrapeFieldFromApiName(const QString& name);
// The same for any JSON value, by its text form.
std::optional<ScrapeField> scrapeFieldFromApiName(const QJsonValue& value);

// A scrape value is a JSON text or number, as the server sent it. Its text
// form: a text as it is, a number in decimal (2020, 7.5).
QString scrapeValueText(const QJsonValue& value);

// What the user typed into the search fields, untrimmed; null for a field
// never given.
struct ScrapeSearchQuery {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;

    // At least one term is not blank.
    bool hasTerms() const;
    // "title", "artist", "album" with the trimmed text, each only when it is
    // not blank; {} asks the server to search with the track's saved metadata.
    QJsonObject toJson() const;

    friend bool operator==(const ScrapeSearchQuery&, const ScrapeSearchQuery&) = default;
};
size_t qHash(const ScrapeSearchQuery& query, size_t seed = 0);

// One search: the key of the search provider family.
struct ScrapeSearchRequest {
    QString trackId;
    ScrapeSearchQuery query;

    friend bool operator==(const ScrapeSearchRequest&, const ScrapeSearchRequest&) = default;
};
size_t qHash(const ScrapeSearchRequest& request, size_t seed = 0);

// One field of a candidate against the track.
struct ScrapeFieldDifference {
    ScrapeField field = ScrapeField::title;
    std::optional<QJsonValue> current;     // the track's present value
    std::optional<QJsonValue> candidate;   // the candidate's value
    bool changed = false;

    // A field that is no API name throws FormatError "Unknown scrape field".
    // "changed" is read only when it is a JSON boolean; otherwise it says
    // whether the two values' text forms differ.
    static ScrapeFieldDifference fromJson(const QJsonValue& json);

    friend bool operator==(const ScrapeFieldDifference&, const ScrapeFieldDifference&) = default;
};

struct ScrapeCandidate {
    QString id;                                   // empty when the server gave none
    QString provider = QStringLiteral("unknown");
    double confidence = 0;                        // 0 to 1
    std::map<ScrapeField, QJsonValue> values;     // only the fields it fills
    QList<ScrapeFieldDifference> differences;     // in the server's order
    std::optional<QString> sourceUrl;

    // Anything but an object gives an empty candidate. Values of unknown
    // fields and differences of unknown fields are left out; a confidence
    // above 1 is a percentage; one that is no number counts as 0.
    static ScrapeCandidate fromJson(const QJsonValue& json);

    // The text form of the value for `field`; none when it has no value.
    std::optional<QString> valueText(ScrapeField field) const;
};

struct ScrapeSearchResult {
    QList<ScrapeCandidate> candidates;   // in the server's order

    static ScrapeSearchResult fromJson(const QString& trackId, const QJsonValue& body);
};

struct ScrapeApplyResult {
    Track track;
    QString provider;
    QList<ScrapeField> fields;

    // `provider`, `fields` and `trackId` are those of the request: they stand
    // in for what the answer leaves out.
    static ScrapeApplyResult fromJson(const QJsonValue& body, const QString& provider,
                                      const QList<ScrapeField>& fields, const QString& trackId);
};

// The apply request: "candidate_id", "provider" and the fields' API names in
// the given order.
QJsonObject scrapeApplyRequestJson(const QString& candidateId, const QString& provider,
                                   const QList<ScrapeField>& fields);

} // namespace velorune
