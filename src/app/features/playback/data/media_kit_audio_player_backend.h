#pragma once

#include "features/playback/data/audio_player_backend.h"

#include <memory>

namespace velorune {

// The audio backend over one libmpv player: opens a URL with the stored
// request headers and a start position of that file only, passes the
// transport on, and relays the player's events.
class MediaKitAudioPlayerBackend final : public AudioPlayerBackend {
    Q_OBJECT

public:
    // Takes ownership of the player.
    explicit MediaKitAudioPlayerBackend(std::unique_ptr<MediaPlayer> player, QObject* parent = nullptr);
    ~MediaKitAudioPlayerBackend() override;

    // A player with the library's defaults; audioOutput "null" for tests.
    static std::unique_ptr<MediaPlayer> createPlayer(const QString& audioOutput = QString());

    QCoro::Task<void> open(QString url, bool play, std::optional<std::chrono::microseconds> start) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::microseconds position) override;
    void setVolume(double volume) override;
    void setHttpHeaders(const HttpHeaderList& headers) override;
    void setStreamSeekable(bool seekable) override;
    void prepareNext(std::optional<QString> url) override;
    bool endedSourceHadItsLength() const override;
    void dispose() override;

    // What the next open sends; none when the last map was empty.
    std::optional<HttpHeaderList> storedHeaders() const { return m_headers; }
    MediaPlayer* player() const { return m_player.get(); }

    // "Name: value" entries joined by "," (the "http-header-fields" text).
    static QString headerFieldsText(const HttpHeaderList& headers);
    // The first candidate that is present, not blank and not "unknown" or
    // "none" (any case), trimmed.
    static std::optional<QString> audioCodecCandidate(const std::optional<QString>& first,
                                                      const std::optional<QString>& second);

private:
    void applyPendingSeek();
    MediaOpenOptions optionsFor(const QString& url) const;
    void finishPendingStop();
    static void logOpenFailed(qint64 elapsedMs);

    std::unique_ptr<MediaPlayer> m_player;
    std::optional<HttpHeaderList> m_headers;
    // libmpv refuses a seek until the opened file is loaded: such a seek is
    // kept and carried out once the file reports its position or length.
    bool m_loading = false;
    std::optional<std::chrono::milliseconds> m_pendingSeek;
    std::optional<std::chrono::milliseconds> m_lastPosition;   // the last one passed on
    // A stop that an open in the same turn makes needless: opening replaces
    // the file anyway, while a stop first sends the engine idle (closing the
    // audio output) and holds the caller until it is.
    bool m_stopPending = false;
    // libmpv's answer to "force-seekable" = "auto", once known, and the value
    // last set (an option kept across files).
    bool m_autoSeekableRefused = false;
    std::optional<QString> m_forceSeekable;
    // Asked while libmpv starts.
    std::optional<bool> m_seekableAtStart;
};

} // namespace velorune
