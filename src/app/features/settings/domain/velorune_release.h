#pragma once

#include <QString>
#include <QUrl>

class QJsonValue;

namespace velorune {

// The version this build is, shown on the about page and compared against the
// latest release.
inline constexpr char kVeloruneVersion[] = "0.2.8";

// The latest published release as the release check reports it.
struct VeloruneRelease {
    QString version; // the tag after normalizeVersion
    QUrl pageUrl;    // the release page, opened in the browser

    bool isNewerThanCurrent() const;
    bool operator==(const VeloruneRelease&) const = default;
};

// Trimmed, without one leading "v" or "V".
QString normalizeVersion(const QString& version);

// -1, 0 or 1 as `version` is older than, the same as or newer than this
// build, by the leading numeric parts only (pre-release and build suffixes
// never count). Throws RangeError for a part too large for an integer.
int compareVersions(const QString& version, const QString& current = QString::fromLatin1(kVeloruneVersion));

// Reads the release API's answer. Its "html_url" is used only when it has the
// scheme and host of `configuredPageUrl` (anything else in an answer could
// open whatever the answer names); otherwise the configured page opens.
// Throws FormatError without a text "tag_name" that is not blank.
VeloruneRelease readVeloruneRelease(const QJsonValue& answer, const QUrl& configuredPageUrl);

} // namespace velorune
