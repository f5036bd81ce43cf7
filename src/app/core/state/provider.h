#pragma once

#include "core/state/provider_base.h"
#include "core/state/ref.h"

#include <functional>
#include <memory>

namespace velorune {

namespace detail {

// An element whose state is what its body gives (or the body's failure);
// Self is the element kind.
template<class Self, class T>
class ComputedElement : public ElementBase {
public:
    using DefType = Def<Self, std::function<T(Ref&)>>;

    ComputedElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : ElementBase(container, def, &boxedEquals<T>)
        , m_typedDef(std::move(def))
    {
    }

protected:
    void performBuild() override
    {
        Ref ref(this->newBuildRefCore());
        try {
            this->publish(boxState<T>(m_typedDef->create(ref)));
        } catch (...) {
            this->publishError(std::current_exception());
        }
    }

private:
    std::shared_ptr<const DefType> m_typedDef;
};

template<class T>
class ValueElement final : public ComputedElement<ValueElement<T>, T> {
public:
    using ComputedElement<ValueElement<T>, T>::ComputedElement;
};

} // namespace detail

// A value or an object computed from other providers, e.g. a service:
//
//     const Provider<std::shared_ptr<TracksApi>> tracksApiProvider(
//         "tracksApiProvider", [](Ref& ref) { return std::make_shared<TracksApi>(ref.watch(dioProvider)); });
//
// It is rebuilt when something it watches changes. A failing body makes
// every read and watch of it rethrow the failure.
template<class T>
class Provider : public detail::ProviderKind<Provider<T>, T, detail::ValueElement<T>, T, Ref&> {
    using Kind = detail::ProviderKind<Provider<T>, T, detail::ValueElement<T>, T, Ref&>;

public:
    using Kind::Kind;

    Override overrideWithValue(T value) const
    {
        return this->overrideWith([value = std::move(value)](Ref&) { return value; });
    }
};

} // namespace velorune
