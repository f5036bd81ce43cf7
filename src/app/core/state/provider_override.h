#pragma once

#include "core/state/provider_graph.h"

#include <memory>
#include <utility>

namespace velorune {

// A replacement for a provider or a whole family, given to the container at
// construction (fakes in tests, the entry's own implementations).
class Override {
public:
    explicit Override(std::shared_ptr<const detail::OverrideEntry> entry)
        : m_entry(std::move(entry))
    {
    }

    const std::shared_ptr<const detail::OverrideEntry>& entry() const { return m_entry; }

private:
    std::shared_ptr<const detail::OverrideEntry> m_entry;
};

// overrideWith(provider, factory): the provider's body replaced. The factory
// has the provider's own body type (for a family, the family's body type;
// for the notifier kinds, a function creating the notifier).
template<class P, class F>
Override overrideWith(const P& provider, F&& factory)
{
    return provider.overrideWith(std::forward<F>(factory));
}

// overrideWithValue(provider, value): the provider's value given outright
// (plain, state and future providers).
template<class P, class V>
Override overrideWithValue(const P& provider, V&& value)
{
    return provider.overrideWithValue(std::forward<V>(value));
}

} // namespace velorune
