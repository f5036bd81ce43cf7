#pragma once

#include "core/state/provider_base.h"
#include "core/state/ref.h"

#include <functional>
#include <memory>

namespace velorune {

namespace detail {

template<class T>
class ValueElement final : public StateElement<T> {
public:
    using DefType = Def<ValueElement, std::function<T(Ref&)>>;

    ValueElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : StateElement<T>(container, def)
        , m_typedDef(std::move(def))
    {
    }

protected:
    void performBuild() override
    {
        Ref ref(this->newBuildRefCore());
        try {
            this->publish(m_typedDef->create(ref));
        } catch (...) {
            this->publishError(std::current_exception());
        }
    }

private:
    std::shared_ptr<const DefType> m_typedDef;
};

} // namespace detail

// A value or an object computed from other providers, e.g. a service:
//
//     inline const auto tracksApiProvider = Provider<std::shared_ptr<TracksApi>>(
//         "tracksApiProvider", [](Ref& ref) { return std::make_shared<TracksApi>(ref.watch(dioProvider)); });
//
// It is rebuilt when something it watches changes. A failing body makes
// every read and watch of it rethrow the failure.
template<class T>
class Provider : public detail::ProviderCommon<detail::ValueElement<T>, std::function<T(Ref&)>> {
    using Common = detail::ProviderCommon<detail::ValueElement<T>, std::function<T(Ref&)>>;

public:
    using typename Common::DefType;
    using Create = std::function<T(Ref&)>;
    template<class K>
    using FamilyCreate = std::function<T(Ref&, const K&)>;

    Provider(QString name, Create create)
        : Common(detail::makeDef<DefType>(std::move(name), false, std::move(create)))
    {
    }

    static Provider autoDispose(QString name, Create create)
    {
        return Provider(detail::makeDef<DefType>(std::move(name), true, std::move(create)));
    }

    template<class K>
    static ProviderFamily<Provider, K> family(QString name, FamilyCreate<K> create)
    {
        return ProviderFamily<Provider, K>(std::move(name), false, std::move(create));
    }

    template<class K>
    static ProviderFamily<Provider, K> autoDisposeFamily(QString name, FamilyCreate<K> create)
    {
        return ProviderFamily<Provider, K>(std::move(name), true, std::move(create));
    }

    Override overrideWith(Create create) const { return this->makeOverride(std::move(create)); }

    Override overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    template<class K>
    static Create bindKey(const FamilyCreate<K>& create, const K& key)
    {
        return [create, key](Ref& ref) { return create(ref, key); };
    }

private:
    template<class, class>
    friend class ProviderFamily;

    explicit Provider(std::shared_ptr<const DefType> def)
        : Common(std::move(def))
    {
    }
};

} // namespace velorune
