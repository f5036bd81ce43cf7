/*
 * Reads the server's scraping answers into records and writes the request bodies. Field names are
 * mapped in both directions through one table, and values pass through scrapeValue, which lets
 * only texts and numbers into the records, so that later code can compare and show them by their
 * text form. The readers nest: a search result reads its candidates, and a candidate reads its
 * values and differences. Odd input mostly becomes a default or is left out; a difference with an
 * unknown field throws, and the candidate reader catches that.
 */
#include "features/scrape/domain/scrape_records.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QHashFunctions>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace velorune {
namespace {

struct FieldName {
    ScrapeField field;
    QStringView name;
};

// Serves both directions of the name mapping and allScrapeFields(), whose order is the order of
// these rows. A new enumerator needs a row here: without one its API name is empty and the
// server's name for it is not recognised.
constexpr FieldName kFieldNames[] = {
    {ScrapeField::title, u"title"},
    {ScrapeField::artist, u"artist"},
    {ScrapeField::album, u"album"},
    {ScrapeField::albumArtist, u"album_artist"},
    {ScrapeField::year, u"year"},
    {ScrapeField::trackNumber, u"track_number"},
    {ScrapeField::discNumber, u"disc_number"},
    {ScrapeField::genre, u"genre"},
    {ScrapeField::artworkUrl, u"artwork_url"},
    {ScrapeField::lyrics, u"lyrics"},
};

// Lets the readers look up keys without checking the input first: anything but an object becomes
// an empty object, in which each key is absent.
QJsonObject jsonMap(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// A text or a number as it is; an array's non-empty texts joined by ", ";
// none for anything else.
std::optional<QJsonValue> scrapeValue(const QJsonValue& value)
{
    if (value.isString() || value.isDouble())
        return value;
    if (!value.isArray())
        return std::nullopt;
    // ["Rock", " ", null, "Pop"] gives "Rock, Pop". When no part is left the result is none, not
    // an empty text, so the field counts as having no value.
    QStringList parts;
    for (const QJsonValue element : value.toArray()) {
        if (element.isNull() || element.isUndefined())
            continue;
        const QString part = trimText(jsonValueText(element));
        if (!part.isEmpty())
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return QJsonValue(parts.join(QStringLiteral(", ")));
}

// The choice among the keys is made before the value is judged: if the value found is a boolean or
// an object, the result is none and no other key is tried.
std::optional<QJsonValue> scrapeValueOf(const QJsonObject& object, JsonKeys keys)
{
    const std::optional<QJsonValue> value = firstPresent(object, keys);
    return value ? scrapeValue(*value) : std::nullopt;
}

std::optional<QString> textOf(const std::optional<QJsonValue>& value)
{
    return value ? std::optional<QString>(scrapeValueText(*value)) : std::nullopt;
}

// A number or a numeric text as a fraction of one; anything that is no
// finite number counts as 0, so one odd value does not hide a search.
double confidenceOf(const QJsonValue& value)
{
    std::optional<double> number;
    if (value.isDouble())
        number = value.toDouble();
    else if (value.isString())
        number = parseDoubleText(value.toString());
    // This check has to come before the clamp, because std::clamp hands NaN back unchanged.
    if (!number || !std::isfinite(*number))
        return 0;
    double confidence = *number;
    // 85 becomes 0.85, while 0.85 stays as it is. Exactly 1 means full confidence, not one
    // percent. 250 becomes 2.5 and is then clamped to 1; a negative number ends as 0.
    if (confidence > 1)
        confidence /= 100;
    return std::clamp(confidence, 0.0, 1.0);
}

} // namespace

const QList<ScrapeField>& allScrapeFields()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<ScrapeField> fields = [] {
        QList<ScrapeField> all;
        for (const FieldName& entry : kFieldNames)
            all.append(entry.field);
        return all;
    }();
    return fields;
}

QString scrapeFieldApiName(ScrapeField field)
{
    for (const FieldName& entry : kFieldNames) {
        if (entry.field == field)
            return entry.name.toString();
    }
    return {};
}

std::optional<ScrapeField> scrapeFieldFromApiName(const QString& name)
{
    // This alias is for reading only; scrapeFieldApiName writes "genre".
    if (name == QLatin1String("genres"))
        return ScrapeField::genre;
    for (const FieldName& entry : kFieldNames) {
        if (entry.name == name)
            return entry.field;
    }
    return std::nullopt;
}

std::optional<ScrapeField> scrapeFieldFromApiName(const QJsonValue& value)
{
    return scrapeFieldFromApiName(jsonValueText(value));
}

QString scrapeValueText(const QJsonValue& value)
{
    return jsonValueText(value);
}

bool ScrapeSearchQuery::hasTerms() const
{
    // Asks toJson, so this answer and the request body cannot disagree about which terms are
    // blank.
    return !toJson().isEmpty();
}

QJsonObject ScrapeSearchQuery::toJson() const
{
    QJsonObject json;
    const auto put = [&json](QLatin1String key, const std::optional<QString>& term) {
        if (const std::optional<QString> trimmed = trimmedOrNone(term))
            json.insert(key, *trimmed);
    };
    put(QLatin1String("title"), title);
    put(QLatin1String("artist"), artist);
    put(QLatin1String("album"), album);
    return json;
}

size_t qHash(const ScrapeSearchQuery& query, size_t seed)
{
    // A term never given gets a fixed hash of its own, since equality tells it apart from an empty
    // text. Terms are hashed untrimmed, again as equality compares them: "abc" and "abc " are two
    // keys even though toJson sends the same text for both.
    const auto part = [](const std::optional<QString>& term) {
        return term ? qHash(*term) : size_t(0x9e3779b9);
    };
    return qHashMulti(seed, part(query.title), part(query.artist), part(query.album));
}

size_t qHash(const ScrapeSearchRequest& request, size_t seed)
{
    // Covers exactly the members that operator== compares. Equal requests must hash equal, or they
    // would not find the same member of the search provider family.
    return qHashMulti(seed, request.trackId, qHash(request.query));
}

ScrapeFieldDifference ScrapeFieldDifference::fromJson(const QJsonValue& json)
{
    const QJsonObject object = jsonMap(json);
    const std::optional<ScrapeField> field = scrapeFieldFromApiName(object.value(QLatin1String("field")));
    if (!field)
        throw FormatError(QStringLiteral("Unknown scrape field"));
    ScrapeFieldDifference difference;
    difference.field = *field;
    difference.current = scrapeValueOf(object, {"current", "before"});
    difference.candidate = scrapeValueOf(object, {"candidate", "after"});
    const QJsonValue changed = object.value(QLatin1String("changed"));
    // Comparing text forms makes the number 2020 and the text "2020" equal. Two missing values are
    // equal as well, while a missing value differs from a present one, even from an empty text.
    difference.changed = changed.isBool() ? changed.toBool()
                                          : textOf(difference.current) != textOf(difference.candidate);
    return difference;
}

ScrapeCandidate ScrapeCandidate::fromJson(const QJsonValue& json)
{
    const QJsonObject object = jsonMap(json);
    ScrapeCandidate candidate;
    // With neither key present the null fallback becomes an empty object, so the loop below does
    // nothing.
    const QJsonObject metadata = jsonMap(firstPresent(object, {"metadata", "fields"}).value_or(QJsonValue()));
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const std::optional<ScrapeField> field = scrapeFieldFromApiName(it.key());
        if (!field)
            continue;
        // A later key replaces an earlier one for the same field. QJsonObject iterates in key
        // order, so when both "genre" and "genres" hold usable values, "genres" wins.
        if (const std::optional<QJsonValue> value = scrapeValue(it.value()))
            candidate.values.insert_or_assign(*field, *value);
    }
    if (const QJsonValue differences = object.value(QLatin1String("differences")); differences.isArray()) {
        for (const QJsonValue element : differences.toArray()) {
            // The try sits inside the loop so that one unknown field costs one difference and the
            // rest of the candidate is still read.
            try {
                candidate.differences.append(ScrapeFieldDifference::fromJson(element));
            } catch (const FormatError&) {
                // A field this client does not know: that difference alone goes.
            }
        }
    }
    if (const std::optional<QJsonValue> confidence = firstPresent(object, {"confidence"}))
        candidate.confidence = confidenceOf(*confidence);
    if (const std::optional<QJsonValue> source = firstPresent(object, {"source_url", "sourceUrl"}))
        candidate.sourceUrl = readNonBlankString(*source);
    // Only a JSON text is taken as an id; a number leaves it empty and is not converted.
    if (const std::optional<QJsonValue> id = firstPresent(object, {"id", "candidate_id", "candidateId"}))
        candidate.id = id->isString() ? id->toString() : QString();
    // Any other type leaves the default "unknown" in place.
    if (const QJsonValue provider = object.value(QLatin1String("provider")); provider.isString())
        candidate.provider = provider.toString();
    return candidate;
}

std::optional<QString> ScrapeCandidate::valueText(ScrapeField field) const
{
    const auto found = values.find(field);
    if (found == values.end())
        return std::nullopt;
    return scrapeValueText(found->second);
}

ScrapeSearchResult ScrapeSearchResult::fromJson(const QString& trackId, const QJsonValue& body)
{
    Q_UNUSED(trackId);
    ScrapeSearchResult result;
    const std::optional<QJsonValue> list = firstPresent(jsonMap(body), {"candidates", "results"});
    // A missing or malformed list gives an empty result, not an error. Inside a proper list no
    // element is dropped: one that is not an object still becomes an empty candidate.
    if (!list || !list->isArray())
        return result;
    for (const QJsonValue element : list->toArray())
        result.candidates.append(ScrapeCandidate::fromJson(element));
    return result;
}

ScrapeApplyResult ScrapeApplyResult::fromJson(const QJsonValue& body, const QString& provider,
                                              const QList<ScrapeField>& fields, const QString& trackId)
{
    const QJsonObject object = jsonMap(body);
    ScrapeApplyResult result;
    const std::optional<QJsonValue> applied = firstPresent(object, {"applied_fields", "appliedFields"});
    // An empty array is a real answer, meaning that nothing was applied, and stays empty. Only a
    // missing list or one that is not an array falls back on the requested fields. Unknown names
    // in the list are skipped.
    if (applied && applied->isArray()) {
        for (const QJsonValue name : applied->toArray()) {
            if (const std::optional<ScrapeField> field = scrapeFieldFromApiName(name))
                result.fields.append(*field);
        }
    } else {
        result.fields = fields;
    }
    const QJsonObject track = jsonMap(object.value(QLatin1String("track")));
    if (!track.isEmpty()) {
        result.track = Track::fromJson(track);
    } else {
        result.track.id = trackId;
        result.track.title = Track::untitled;
    }
    const QJsonValue answered = object.value(QLatin1String("provider"));
    result.provider = answered.isString() ? answered.toString() : provider;
    return result;
}

QJsonObject scrapeApplyRequestJson(const QString& candidateId, const QString& provider,
                                   const QList<ScrapeField>& fields)
{
    QJsonArray names;
    for (const ScrapeField field : fields)
        names.append(scrapeFieldApiName(field));
    return QJsonObject{{QStringLiteral("candidate_id"), candidateId},
                       {QStringLiteral("provider"), provider},
                       {QStringLiteral("fields"), names}};
}

} // namespace velorune
