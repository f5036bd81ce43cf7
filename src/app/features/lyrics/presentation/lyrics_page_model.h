#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/view_model.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "l10n/app_localizations.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace velorune {

class ScreenWakeLock;

// The label of a lyrics offset: "+1.5 s · lyrics earlier", "0.0 s · in sync".
QString lyricsOffsetLabel(std::chrono::microseconds offset,
                          const AppLocalizations& l10n = AppLocalizations::of());

// The lyrics page of one track: the track shown (the current one when the
// page follows playback), its lyrics (loading, failed, empty, timed or
// untimed), the offset sheet of the track it was opened for, and the screen
// kept awake while the preference asks for it.
class LyricsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)
    Q_PROPERTY(bool followCurrentTrack READ followCurrentTrack WRITE setFollowCurrentTrack NOTIFY trackIdChanged)
    Q_PROPERTY(QString shownTrackId READ shownTrackId NOTIFY shownTrackIdChanged)
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    // "empty", "timed" or "untimed" once the lyrics are there; "" before.
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY contentChanged)
    // A ParsedLyrics, for TimedLyricsListModel.
    Q_PROPERTY(QVariant parsedLyrics READ parsedLyricsValue NOTIFY contentChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY contentChanged)
    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    Q_PROPERTY(int textAlignment READ textAlignment NOTIFY textAlignmentChanged)
    // The offset sheet: the track it edits, whether its offset is loaded, the value.
    Q_PROPERTY(QString sheetTrackId READ sheetTrackId NOTIFY sheetChanged)
    Q_PROPERTY(bool offsetLoaded READ offsetLoaded NOTIFY sheetChanged)
    Q_PROPERTY(double offsetMs READ offsetMsValue NOTIFY sheetChanged)
    Q_PROPERTY(QString offsetLabel READ offsetLabel NOTIFY sheetChanged)
    Q_PROPERTY(bool keepingAwake READ keepingAwake NOTIFY keepingAwakeChanged)

public:
    explicit LyricsPageModel(QObject* parent = nullptr);
    ~LyricsPageModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& trackId);
    bool followCurrentTrack() const { return m_follow; }
    void setFollowCurrentTrack(bool follow);
    QString shownTrackId() const { return m_shownTrackId; }
    AsyncValueState* state() { return &m_state; }
    QString contentKind() const { return m_contentKind; }
    QVariant parsedLyricsValue() const;
    const ParsedLyrics& parsedLyrics() const { return m_parsed; }
    QString displayText() const { return m_displayText; }
    int textAlignment() const { return m_textAlignment; }
    QString sheetTrackId() const { return m_sheetTrackId; }
    bool offsetLoaded() const { return m_offsetLoaded; }
    qint64 offsetMs() const { return m_offset.count() / 1000; }
    double offsetMsValue() const { return double(offsetMs()); }
    QString offsetLabel() const;
    bool keepingAwake() const { return m_awake; }

    // Opens the offset controls for the track shown now; they keep editing
    // that track until closed.
    Q_INVOKABLE void openOffsetSheet();
    Q_INVOKABLE void closeOffsetSheet();
    // Moves the sheet track's offset by `deltaMs` (positive: lyrics earlier).
    Q_INVOKABLE void changeOffset(int deltaMs);

Q_SIGNALS:
    void trackIdChanged();
    void shownTrackIdChanged();
    void contentChanged();
    void textAlignmentChanged();
    void sheetChanged();
    void keepingAwakeChanged();

protected:
    void onAttached() override;

private:
    void updateShown(const QString& currentTrackId);
    void followLyrics();
    void showLyrics(const AsyncValue<Lyrics>& value);
    void setKeepAwake(bool awake);

    QString m_trackId;
    bool m_follow = false;
    QString m_currentTrackId;
    QString m_shownTrackId;
    bool m_shownOnce = false;
    AsyncValueState m_state;
    QString m_contentKind;
    QString m_content;
    ParsedLyrics m_parsed;
    QString m_displayText;
    int m_textAlignment = 0x0004; // Qt::AlignHCenter
    QString m_sheetTrackId;
    bool m_offsetLoaded = false;
    std::chrono::microseconds m_offset{0};
    bool m_awake = false;
    std::shared_ptr<ScreenWakeLock> m_wakeLock;
    ProviderSubscription m_lyrics;
    ProviderSubscription m_sheetOffset;
};

} // namespace velorune
