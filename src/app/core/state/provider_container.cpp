/*
 * Forwards construction, disposal and the disposed check to a shared ContainerImpl, which does the
 * work; each Override is reduced to its entry first.
 */
#include "core/state/provider_container.h"

#include "core/state/provider_graph.h"

namespace velorune {

namespace {

std::vector<std::shared_ptr<const detail::OverrideEntry>> entriesOf(const std::vector<Override>& overrides)
{
    std::vector<std::shared_ptr<const detail::OverrideEntry>> entries;
    entries.reserve(overrides.size());
    for (const auto& override : overrides)
        entries.push_back(override.entry());
    return entries;
}

} // namespace

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : m_impl(std::make_shared<detail::ContainerImpl>(entriesOf(overrides)))
{
}

ProviderContainer::~ProviderContainer()
{
    // impl() hands out shared ownership, so the implementation may outlive this object; its
    // providers still end here.
    dispose();
}

void ProviderContainer::dispose()
{
    m_impl->disposeAll();
}

bool ProviderContainer::isDisposed() const
{
    return m_impl->isDisposed();
}

} // namespace velorune
