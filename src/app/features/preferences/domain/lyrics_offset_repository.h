#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace velorune {

// The per-track shift of the lyrics against the audio; zero means unshifted.
class LyricsOffsetRepository {
public:
    virtual ~LyricsOffsetRepository() = default;

    virtual QCoro::Task<std::chrono::milliseconds> load(QString trackKey) = 0;
    // Finer than a millisecond is accepted and dropped (towards zero).
    virtual QCoro::Task<void> save(QString trackKey, std::chrono::microseconds offset) = 0;
};

} // namespace velorune
