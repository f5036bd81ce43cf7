/*
 * Turns an artwork URL into a local file address by subscribing to the artwork cache and copying
 * what it reports into the source property. A URL set before attachment is only stored; attaching
 * starts the lookup, and each later change starts another.
 */
#include "features/folders/presentation/folder_artwork_source.h"

#include "core/artwork/artwork_cache_keys.h"
#include "core/artwork/artwork_cache_providers.h"
#include "core/state/state.h"
#include "features/folders/domain/folder_navigation.h"

namespace velorune {

FolderArtworkSource::FolderArtworkSource(QObject* parent)
    : ViewModel(parent)
{
}

FolderArtworkSource::~FolderArtworkSource() = default;

void FolderArtworkSource::setUrl(const QString& url)
{
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
    if (isAttached())
        lookUp();
}

int FolderArtworkSource::size() const
{
    return folderArtworkSize(m_url);
}

void FolderArtworkSource::onAttached()
{
    lookUp();
}

void FolderArtworkSource::lookUp()
{
    // Closing the old subscription and emptying the source first keeps the previous folder's
    // picture from standing in for the new one.
    m_lookup.close();
    setSource({});
    if (m_url.isEmpty())
        return;
    const ArtworkCacheRequest request{m_url, stripAccessToken(m_url), size()};
    const auto apply = [this](const AsyncValue<std::optional<QUrl>>& value) {
        const std::optional<QUrl>* file = value.value();
        // The file is used only if a value exists, it holds a path and there is no error.
        setSource(file && *file && !value.error() ? **file : QUrl());
    };
    m_lookup = container().listen(
        artworkImageUriProvider(request),
        [apply](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) { apply(next); },
        ListenOptions{true, {}});
}

void FolderArtworkSource::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

} // namespace velorune
