#pragma once

#include "core/state/provider.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/tracks/domain/track.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace velorune {

class DesktopLyricsController;
struct PlaybackState;



// One playlist of the collections sheet.
struct PlayerCollectionEntry {
    QString id;
    QString name;
    QStringList trackIds;
    bool operator==(const PlayerCollectionEntry&) const = default;
};

// The full player page: the playing track, its artwork, whether it is a
// favourite, the desktop lyrics switch, the lyrics card's colour and
// alignment, the collections sheet, and the page's actions (favourite,
// desktop lyrics, push to a speaker, mode switch, lyrics page, details,
// leaving the page).
class PlayerPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY trackChanged)
    Q_PROPERTY(QString trackId READ trackId NOTIFY trackChanged)
    Q_PROPERTY(QString title READ title NOTIFY trackChanged)
    // The artist, then " · " and the album when there is one.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY trackChanged)
    Q_PROPERTY(QString artworkUrl READ artworkUrl NOTIFY trackChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(bool desktopLyricsEnabled READ desktopLyricsEnabled NOTIFY desktopLyricsChanged)
    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    Q_PROPERTY(int lyricsAlignment READ lyricsAlignment NOTIFY lyricsStyleChanged)
    // The in-app lyrics colour as stored.
    Q_PROPERTY(QColor lyricsColor READ lyricsColor NOTIFY lyricsStyleChanged)
    Q_PROPERTY(int favoriteCount READ favoriteCount NOTIFY collectionsChanged)
    // Whether any favourite is in the loaded library.
    Q_PROPERTY(bool favoritesKnown READ favoritesKnown NOTIFY collectionsChanged)
    // "3 saved tracks" / "已收藏 3 首歌曲".
    Q_PROPERTY(QString favoritesSubtitle READ favoritesSubtitle NOTIFY collectionsChanged)
    // Rows: playlistId, name, trackCount.
    Q_PROPERTY(velorune::ListModelBase* playlists READ playlists CONSTANT)

public:
    explicit PlayerPageModel(QObject* parent = nullptr);
    ~PlayerPageModel() override;

    bool hasTrack() const { return m_track.has_value(); }
    QString trackId() const { return m_track ? m_track->id : QString(); }
    QString title() const;
    QString subtitle() const;
    QString artworkUrl() const;
    bool isPlaying() const { return m_playing; }
    bool isFavorite() const { return m_favorite; }
    bool desktopLyricsEnabled() const { return m_desktopLyrics; }
    int lyricsAlignment() const { return m_lyricsAlignment; }
    QColor lyricsColor() const { return m_lyricsColor; }
    int favoriteCount() const { return int(m_favoriteIds.size()); }
    bool favoritesKnown() const { return m_favoritesKnown; }
    ListModelBase* playlists() { return &m_playlists; }

    Q_INVOKABLE void toggleFavorite();
    Q_INVOKABLE void toggleDesktopLyrics();
    // The output chooser for the playing track and its queue.
    // Opens the output device sheet with the shown track and the queue, and
    // waits until it closes.
    Q_INVOKABLE void pushToSpeaker();
    // The queue panel's way to the sheet: the current track, the queue and
    // the panel's index (0 when negative); nothing waits.
    Q_INVOKABLE void castFromQueue(int panelIndex);
    // Switches music/audiobooks, then shows the tracks.
    Q_INVOKABLE void switchMode();
    Q_INVOKABLE void openLyricsPage();
    Q_INVOKABLE void openTrackDetails();
    // Back where the player was opened from, else the start page.
    Q_INVOKABLE void closeToLibrary();
    // The page's own rail.
    Q_INVOKABLE void openDestination(const QString& name);
    Q_INVOKABLE void openUtility(const QString& route);
    // The collections sheet: all favourites, or the playlist at `index`.
    // Emits played() once the player took the queue.
    Q_INVOKABLE void playFavorites();
    Q_INVOKABLE void playPlaylist(int index);
    // The sheet reads the whole library only while it is open.
    Q_INVOKABLE void openCollections();
    Q_INVOKABLE void closeCollections();
    QString favoritesSubtitle() const;
    // "12 tracks" / "12 首歌曲".
    // `locale` is L10n.localeName, so a binding follows a change of language.
    Q_INVOKABLE QString playlistSubtitle(int trackCount, const QString& locale) const;

Q_SIGNALS:
    void trackChanged();
    void playingChanged();
    void favoriteChanged();
    void desktopLyricsChanged();
    void lyricsStyleChanged();
    void collectionsChanged();
    void messageRequested(const QString& text);
    void played();

protected:
    void onAttached() override;

private:
    void applyState(const PlaybackState& state);
    void applicationStateChanged(Qt::ApplicationState state);
    void followFavorite();
    void readCollections();
    void playTrackIds(const QStringList& ids);

    std::optional<Track> m_track;
    bool m_playing = false;
    bool m_favorite = false;
    bool m_desktopLyrics = false;
    bool m_castSheetOpen = false;
    int m_lyricsAlignment = 0x0004;
    QColor m_lyricsColor;
    QString m_baseUrl;
    QStringList m_favoriteIds;
    bool m_favoritesKnown = false;
    QHash<QString, Track> m_library;
    ListModel<PlayerCollectionEntry> m_playlists;
    // The desktop lyrics controller, read once: it reports the overlay's
    // state again when the application comes back to the front.
    std::shared_ptr<DesktopLyricsController> m_desktopLyricsController;
    ProviderSubscription m_favoriteSubscription;
    ProviderSubscription m_librarySubscription;
};

} // namespace velorune
