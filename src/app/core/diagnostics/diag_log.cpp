#include "core/diagnostics/diag_log.h"
#include "core/diagnostics/redact.h"

#include "core/util/errors.h"
#include "core/util/iso_date_time.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>
#include <deque>

Q_LOGGING_CATEGORY(lcVeloruneDiag, "VeloruneDiag", QtWarningMsg)

namespace velorune {
namespace {

struct Ring {
    std::deque<QString> lines;
    qsizetype characters = 0;
};

Ring& ring()
{
    static Ring instance;
    return instance;
}

const QStringList& secretQueryNames()
{
    static const QStringList names = {
        QStringLiteral("access_token"), QStringLiteral("credential"), QStringLiteral("instance_token"),
        QStringLiteral("ticket"),       QStringLiteral("token"),      QStringLiteral("password"),
        QStringLiteral("authorization"), QStringLiteral("username")};
    return names;
}

QString redactText(QString text)
{
    static const QRegularExpression bearer(QStringLiteral("Bearer\\s+[^\\s]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression accessToken(QStringLiteral("access_token=[^&\\s]+"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Also the JSON-quoted form ("token":"...") so a logged body cannot leak a secret.
    static const QRegularExpression named(
        QStringLiteral("(access_token|instance_token|token|ticket|credential|password|authorization|username)"
                       "(\"?)\\s*[:=]\\s*(?:\"[^\"]*\"|[^,\\s}\\]]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // A Basic credential is the user name and password, merely encoded.
    static const QRegularExpression basic(QStringLiteral("\\bBasic\\s+[A-Za-z0-9+/=._~-]+"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The user info of an address ("http://user:pass@host") as typed into a form.
    static const QRegularExpression userInfo(QStringLiteral("\\b([a-z][a-z0-9+.-]*://)[^/\\s@?#]+@"),
                                             QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("Bearer <redacted>"));
    text.replace(basic, QStringLiteral("Basic <redacted>"));
    text.replace(userInfo, QStringLiteral("\\1<redacted>@"));
    text.replace(accessToken, QStringLiteral("access_token=<redacted>"));
    text.replace(named, QStringLiteral("\\1\\2=<redacted>"));
    return text;
}

QString cut(const QString& text)
{
    if (text.size() <= DiagLog::kMaxValueLength)
        return text;
    return text.left(DiagLog::kMaxValueLength) + QChar(0x2026);
}

bool isSecretName(const QString& key)
{
    return secretQueryNames().contains(key.toLower());
}

QString levelName(DiagLog::Level level)
{
    switch (level) {
    case DiagLog::Level::Diagnostic: return QStringLiteral("DIAGNOSTIC");
    case DiagLog::Level::Warn: return QStringLiteral("WARN");
    case DiagLog::Level::Error: return QStringLiteral("ERROR");
    }
    return {};
}

} // namespace

QString DiagLog::safeUri(const QUrl& input)
{
    // A password in the user info is as secret as a token in the query.
    QUrl uri(input);
    if (!uri.password().isEmpty())
        uri.setPassword(QStringLiteral("redacted"));
    if (!uri.hasQuery())
        return uri.toString(QUrl::FullyEncoded);
    QUrlQuery query(uri);
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto& [key, value] : items) {
        if (isSecretName(QUrl::fromPercentEncoding(key.toUtf8())))
            value = QStringLiteral("<redacted>");
    }
    QUrlQuery safe;
    safe.setQueryItems(items);
    QUrl copy(uri);
    copy.setQuery(safe.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return copy.toString(QUrl::FullyEncoded).replace(QStringLiteral("%3Credacted%3E"), QStringLiteral("<redacted>"));
}

QString redactSecrets(const QString& text)
{
    return redactText(text);
}

QString DiagLog::safeValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.metaType() == QMetaType::fromType<QUrl>())
        return cut(safeUri(value.toUrl()));
    return cut(redactText(value.toString()));
}

QString DiagLog::errorText(const std::exception& error)
{
    return describeException(error);
}

QString DiagLog::errorText(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeException(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void DiagLog::diagnostic(const QString& module, const QString& action, const DiagFields& fields)
{
    write(Level::Diagnostic, module, action, {.error = std::nullopt, .fields = fields, .stackTrace = {}});
}

void DiagLog::warn(const QString& module, const QString& action, const DiagDetails& details)
{
    write(Level::Warn, module, action, details);
}

void DiagLog::error(const QString& module, const QString& action, const DiagDetails& details)
{
    write(Level::Error, module, action, details);
}

void DiagLog::write(Level level, const QString& module, const QString& action, const DiagDetails& details)
{
    QString body = QStringLiteral("[") + levelName(level) + QStringLiteral("] module=")
        + safeValue(module) + QStringLiteral(" action=") + safeValue(action);
    if (!details.fields.isEmpty()) {
        QStringList entries;
        entries.reserve(details.fields.size());
        for (const auto& [key, value] : details.fields) {
            // A secret's value never enters the line, whatever form it has.
            const QString text = isSecretName(key) ? QStringLiteral("<redacted>") : safeValue(value);
            entries.append(key + QStringLiteral(": ") + text);
        }
        body += QStringLiteral(" fields={") + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    const std::optional<QString> error =
        details.error ? std::optional<QString>(safeValue(*details.error)) : std::nullopt;

    QString line = formatIsoUtc(QDateTime::currentDateTimeUtc()) + QLatin1Char(' ') + body;
    if (error)
        line += QStringLiteral(" error=") + *error;

    auto& r = ring();
    r.characters += line.size();
    r.lines.push_back(std::move(line));
    while (r.lines.size() > static_cast<size_t>(kMaxLines) || r.characters > kMaxCharacters) {
        r.characters -= r.lines.front().size();
        r.lines.pop_front();
    }

    // The developer log gets the line without its time; the error and stack follow it.
    QString developer = body;
    if (error)
        developer += QStringLiteral("\n  error: ") + *error;
    if (!details.stackTrace.isEmpty())
        developer += QStringLiteral("\n") + details.stackTrace;
    switch (level) {
    case Level::Diagnostic: qCInfo(lcVeloruneDiag).noquote() << developer; break;
    case Level::Warn: qCWarning(lcVeloruneDiag).noquote() << developer; break;
    case Level::Error: qCCritical(lcVeloruneDiag).noquote() << developer; break;
    }
}

QString DiagLog::exportText()
{
    return lines().join(QLatin1Char('\n'));
}

QStringList DiagLog::lines()
{
    const auto& r = ring();
    return QStringList(r.lines.begin(), r.lines.end());
}

void DiagLog::clear()
{
    ring() = Ring();
}

} // namespace velorune
