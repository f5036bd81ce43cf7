#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The player views' texts and rules as QML calls them (the singleton
// `PlayerFormat`); the rules themselves live in player_presentation.
class PlayerFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PlayerFormat(QObject* parent = nullptr);

    Q_INVOKABLE QString playbackTime(double milliseconds) const;
    // Optional inputs are undefined or null when absent; `locale` is L10n.localeName.
    Q_INVOKABLE QStringList infoChipLabels(const QVariant& audioFormat, const QVariant& bitrateKbps,
                                           const QVariant& sampleRateHz, bool isTranscoding,
                                           double cachedMilliseconds, bool xiaoAiActive,
                                           const QVariant& xiaoAiDeviceName, const QString& locale) const;
    Q_INVOKABLE bool hidesPlayerBar(const QString& location) const;
    // Whether the focused item is a button, which takes Space itself.
    Q_INVOKABLE bool isButton(QObject* item) const;
    Q_INVOKABLE bool showsPlayerChrome(const QString& location) const;
    Q_INVOKABLE double glassCapsuleWidth(int destinationCount) const;
    Q_INVOKABLE double fitScale(double available, double content) const;
    Q_INVOKABLE bool actionRowStacked(bool compact, bool hasDesktopLyricsToggle, double width) const;
    Q_INVOKABLE double stageArtworkSide(double width, double height) const;
    Q_INVOKABLE double stageSwipeThreshold(double viewportWidth) const;
    Q_INVOKABLE int stageSwipeTarget(int startPage, double distance, double velocity, double viewportWidth) const;
};

} // namespace velorune
