#pragma once

#include "features/preferences/domain/player_preferences.h"

#include <QCoro/QCoroTask>

namespace velorune {

// Where the one PlayerPreferences record is kept between runs.
class PlayerPreferencesRepository {
public:
    virtual ~PlayerPreferencesRepository() = default;

    virtual QCoro::Task<PlayerPreferences> load() = 0;
    virtual QCoro::Task<void> save(PlayerPreferences preferences) = 0;
};

} // namespace velorune
