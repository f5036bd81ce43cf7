#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/collections/domain/collection_records.h"
#include "features/playlist_import/data/playlist_import_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace velorune {

// The texts this page shows in Chinese only.
QString playlistImportedMessage(qsizetype count, const QString& playlistName);
QString playlistImportChooseTargetMessage();

// The playlist import page: the server's import plug-ins, a share link one
// of them fetches or a playlist file the server parses, the matched songs,
// and the commit into a new or an existing playlist, which a synchronisation
// brings into the collections before the playlist's page opens.
//
// Roles of plugins: pluginId, displayName. Of songs (the first 20 of the
// result): title, artist, matched. Of targets: playlistId, name.
class PlaylistImportPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString linkText READ linkText WRITE setLinkText NOTIFY linkTextChanged)
    Q_PROPERTY(QString playlistName READ playlistName WRITE setPlaylistName NOTIFY playlistNameChanged)
    Q_PROPERTY(velorune::ListModelBase* plugins READ plugins CONSTANT)
    Q_PROPERTY(int selectedPluginIndex READ selectedPluginIndex WRITE choosePlugin NOTIFY changed)
    Q_PROPERTY(bool loadingPlugins READ loadingPlugins NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool committing READ committing NOTIFY changed)
    // The held failure's text; empty without one.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(QString resultName READ resultName NOTIFY changed)
    Q_PROPERTY(int songsCount READ songsCount NOTIFY changed)
    Q_PROPERTY(int matchedCount READ matchedCount NOTIFY changed)
    Q_PROPERTY(bool previewCut READ previewCut NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* songs READ songs CONSTANT)
    Q_PROPERTY(bool addToExisting READ addToExisting WRITE setAddToExisting NOTIFY changed)
    Q_PROPERTY(QString targetPlaylistId READ targetPlaylistId NOTIFY changed)
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* targets READ targets CONSTANT)

public:
    static constexpr int kPreviewSongs = 20;

    explicit PlaylistImportPageModel(QObject* parent = nullptr);
    ~PlaylistImportPageModel() override;

    QString linkText() const { return m_linkText; }
    void setLinkText(const QString& text);
    QString playlistName() const { return m_playlistName; }
    void setPlaylistName(const QString& name);
    ListModelBase* plugins() { return &m_plugins; }
    int selectedPluginIndex() const { return m_selectedPlugin; }
    bool loadingPlugins() const { return m_loadingPlugins; }
    bool busy() const { return m_busy; }
    bool committing() const { return m_committing; }
    QString errorText() const { return m_errorText; }
    bool hasResult() const { return m_result.has_value(); }
    QString resultName() const { return m_result ? m_result->name : QString(); }
    int songsCount() const { return m_result ? int(std::clamp<qint64>(m_result->songsCount, 0, INT_MAX)) : 0; }
    int matchedCount() const { return m_result ? int(m_result->matchedTrackIds().size()) : 0; }
    bool previewCut() const { return m_result && m_result->songs.size() > kPreviewSongs; }
    ListModelBase* songs() { return &m_songs; }
    bool addToExisting() const { return m_addToExisting; }
    void setAddToExisting(bool add);
    QString targetPlaylistId() const { return m_targetPlaylistId.value_or(QString()); }
    int targetIndex() const;
    ListModelBase* targets() { return &m_targets; }

    // The largest playlist file the page reads (a few megabytes hold tens of
    // thousands of entries); a larger one is refused before it is read.
    static constexpr qint64 kMaxFileBytes = 5 * 1024 * 1024;
    // What the file picker offers: the playlist types, then any file.
    static QStringList fileNameFilters();

    Q_INVOKABLE void loadProviders();
    Q_INVOKABLE void choosePlugin(int index);
    Q_INVOKABLE void chooseTarget(int index);
    Q_INVOKABLE void fetchLink();
    Q_INVOKABLE void pickFile();
    Q_INVOKABLE void commit();

    // The running operation of each, for tests to await.
    QCoro::Task<void> loadProvidersTask();
    QCoro::Task<void> fetchLinkTask();
    QCoro::Task<void> pickFileTask();
    QCoro::Task<void> commitTask();

Q_SIGNALS:
    void linkTextChanged();
    void playlistNameChanged();
    void changed();
    // A transient message at the bottom of the page.
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    void showResult(const PlaylistImportResult& result);
    void holdFailure(const std::exception_ptr& failure);

    QString m_linkText;
    QString m_playlistName;
    ListModel<PlaylistImportProvider> m_plugins;
    int m_selectedPlugin = -1;
    std::optional<PlaylistImportResult> m_result;
    QString m_errorText;
    bool m_loadingPlugins = true;
    bool m_busy = false;
    bool m_committing = false;
    bool m_addToExisting = false;
    std::optional<QString> m_targetPlaylistId;
    ListModel<PlaylistImportSong> m_songs;
    ListModel<Playlist> m_targets;
};

} // namespace velorune
