#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace velorune {

// Where a track can be played without the server: a local copy.
class OfflinePlaybackSourceResolver {
public:
    virtual ~OfflinePlaybackSourceResolver() = default;
    // A local file path or file URL, or none.
    virtual QCoro::Task<std::optional<QString>> resolve(QString trackId) = 0;
};

} // namespace velorune
