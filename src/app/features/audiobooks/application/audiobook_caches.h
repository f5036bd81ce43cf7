#pragma once

// The server's audiobook data the screens share, loaded on first use and
// kept until something invalidates it (a screen after a change of its own,
// the root view on another device's progress). Each belongs to the signed-in
// account and the client: another account or client loads it anew.

#include "core/state/async_value.h"
#include "core/state/future_provider.h"
#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/domain/audiobook_records.h"

#include <QList>

namespace velorune {

extern const FutureProvider<QList<AudiobookSummary>> audiobookBooksProvider;
extern const ProviderFamily<FutureProvider<AudiobookDetail>, QString> audiobookDetailProvider;
extern const FutureProvider<QList<AudiobookContinueItem>> audiobookContinueProvider;
extern const ProviderFamily<FutureProvider<QList<AudiobookBookmark>>, QString> audiobookBookmarksProvider;
extern const FutureProvider<QList<AudiobookUserBookmark>> audiobookUserBookmarksProvider;
extern const FutureProvider<QList<AudiobookProvider>> audiobookProvidersProvider;
extern const ProviderFamily<FutureProvider<AudiobookReport>, int> audiobookReportProvider;

// A cache's value for the account signed in now. While a cache loads again
// because the account or the client changed, the container still carries
// the previous account's value: that one is never shown.
template<class T>
const T* audiobookCacheValue(const AsyncValue<T>& value)
{
    return value.isReloading() ? nullptr : value.value();
}

} // namespace velorune
