#pragma once

// The root view signed in to the stand-in on 127.0.0.1 with the data a user
// has (a playlist of tracks, an imported one, finished and running
// downloads, a book without a title), and the route table's pages in it:
// what the screen checks and the keyboard walk go through.

#include "features/output_devices/data/dlna_client.h"
#include "features/tracks/domain/track.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"

#include <QMap>
#include <QSize>
#include <QStringList>
#include <QUdpSocket>

#include <memory>
#include <utility>

namespace velorune::testing {

class RootViewPages {
public:
    // Starts the stand-in; empty on success, else what went wrong.
    QString start();
    void stop();

    // The harness over the root view at `size`, signed in, in the theme
    // asked for, something playing and the user's data in place.
    std::unique_ptr<AppHarness> open(QSize size, bool dark);

    // Every page of the route table shown in the shell, as (route name,
    // location); VELORUNE_SCREENS_ROUTES narrows them.
    QList<std::pair<QString, QString>> pages() const;
    // The location of the route of that name, its path filled with the
    // user's data (a track, an album and its artist, the playlist, a book).
    QString location(const QString& routeName) const;
    // Whether the shown page still moves in or waits for an answer.
    static bool settling(QQuickWindow& window);
    // Audiobook mode with a book playing, as a listener has it; off: back
    // to music.
    static void setAudiobookMode(AppHarness& harness, bool on);
    // Audiobooks offered or not (the preference), the mode left as it is;
    // on, once the server has said it offers them.
    static void offerAudiobooks(AppHarness& harness, bool on);

    standin::StandinServer& server() { return *m_server; }
    const TrackList& library() const { return m_library; }
    QString playlistId() const { return m_playlistId; }

private:
    std::unique_ptr<AppHarness> openOrThrow(QSize size, bool dark);
    QMap<QString, QString> pathValues() const;
    DlnaClientSettings quietRendererSearch();

    std::unique_ptr<standin::StandinServer> m_server;
    TrackList m_library;
    QString m_playlistId;
    QString m_importedPlaylistId;
    std::unique_ptr<QUdpSocket> m_silentRenderers;
    // The last step of setting up that ended, for a failure's message.
    const char* m_reached = "nothing";
};

} // namespace velorune::testing
