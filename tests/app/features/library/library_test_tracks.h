#pragma once

#include "features/tracks/domain/track.h"

#include <QString>

#include <optional>

namespace velorune::testing {

// A track with just the texts the grouping and the pages read; a null
// artist or album is absent.
Track libraryTrack(const QString& id, const QString& title, const char* artist, const char* album);

} // namespace velorune::testing

#include <memory>

namespace velorune {
class AppRouter;
}

namespace velorune::testing {

// The application's routes with a signed-in user (folders on), so pushes
// from a page land where they lead.
std::shared_ptr<AppRouter> signedInRouter();

} // namespace velorune::testing
