/*
 * Turns a server scope id and a user id into one storage key, and converts stored milliseconds
 * into a bounded position. The constructor normalises both ids once, so equality and the key rest
 * on the same text.
 */
#include "features/playback/domain/playback_persistence_scope.h"

#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "features/playback/domain/player_errors.h"

#include <algorithm>

namespace velorune {

namespace {

QString required(const QString& name, const QString& value)
{
    const QString trimmed = value.trimmed();
    // The error quotes the text as passed, before trimming, so two blanks show as two blanks in
    // quotes.
    if (trimmed.isEmpty())
        throw invalidArgument(name, QStringLiteral("Must not be empty."), QStringLiteral("\"%1\"").arg(value));
    return trimmed;
}

} // namespace

PlaybackPersistenceScope::PlaybackPersistenceScope(const QString& serverScopeId, const QString& userId)
    : m_serverScopeId(required(QStringLiteral("serverScopeId"), serverScopeId))
    , m_userId(required(QStringLiteral("userId"), userId).toLower())
{
}

QString PlaybackPersistenceScope::storageKey() const
{
    const OrderedJsonObject identity{{QStringLiteral("serverScopeId"), m_serverScopeId},
                                     {QStringLiteral("userId"), m_userId}};
    return sha256Hex(identity.toCompactJson());
}

std::chrono::microseconds resumePositionFromMilliseconds(qint64 milliseconds)
{
    // With a 64-bit count this is 9223372036854775 ms: times 1000 it still fits, while one more
    // would overflow the conversion to microseconds.
    constexpr qint64 kMaxMilliseconds = std::chrono::microseconds::max().count() / 1000;
    return std::chrono::milliseconds(std::clamp<qint64>(milliseconds, 0, kMaxMilliseconds));
}

} // namespace velorune
