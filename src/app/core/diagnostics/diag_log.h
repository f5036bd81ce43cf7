#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <exception>
#include <optional>

namespace velorune {

// Field values in insertion order. A QUrl value is logged through safeUri; an
// invalid QVariant is logged as "null".
using DiagFields = QList<QPair<QString, QVariant>>;

struct DiagDetails {
    std::optional<QString> error;
    DiagFields fields;
    QString stackTrace;
};

// The application's only log: a process-wide ring of redacted lines, mirrored
// to the developer log "VeloruneDiag" (its diagnostics only when asked for with
// QT_LOGGING_RULES=VeloruneDiag.info=true) and exported on request. Every value is
// redacted and cut before it enters a line, because the export leaves the machine.
class DiagLog {
public:
    enum class Level { Diagnostic, Warn, Error };

    static constexpr int kMaxLines = 400;
    static constexpr int kMaxCharacters = 96000;
    static constexpr int kMaxValueLength = 240;

    static void diagnostic(const QString& module, const QString& action, const DiagFields& fields = {});
    static void warn(const QString& module, const QString& action, const DiagDetails& details = {});
    static void error(const QString& module, const QString& action, const DiagDetails& details = {});

    // The text of a caught failure, for DiagDetails::error.
    static QString errorText(const std::exception& error);
    static QString errorText(const std::exception_ptr& error);

    // The URI with the values of secret query parameters replaced by "<redacted>".
    static QString safeUri(const QUrl& uri);
    // Redacts one value and cuts it to 240 characters plus an ellipsis.
    static QString safeValue(const QVariant& value);

    // Every line, oldest first, joined by line feeds.
    static QString exportText();
    static QStringList lines();
    static void clear();  // for tests

private:
    static void write(Level level, const QString& module, const QString& action, const DiagDetails& details);
};

} // namespace velorune
