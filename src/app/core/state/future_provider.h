#pragma once

#include "core/state/provider_base.h"
#include "core/state/ref.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <tuple>

namespace velorune {

namespace detail {

template<class T>
class FutureElement final : public AsyncElement<T> {
public:
    using DefType = Def<FutureElement, std::function<QCoro::Task<T>(Ref&)>>;

    FutureElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : AsyncElement<T>(container, def)
        , m_typedDef(std::move(def))
    {
    }

protected:
    void performBuild() override
    {
        // The build's Ref and body outlive this call while the task runs.
        auto ref = std::make_shared<Ref>(this->newBuildRefCore());
        auto def = m_typedDef;
        this->startBuild([def, ref] { return def->create(*ref); },
                         std::make_shared<std::tuple<std::shared_ptr<const DefType>, std::shared_ptr<Ref>>>(
                             def, ref));
    }

private:
    std::shared_ptr<const DefType> m_typedDef;
};

} // namespace detail

// A value loaded asynchronously; watching it gives its AsyncValue<T>:
//
//     const FutureProvider<QStringList> hiddenTracksProvider = FutureProvider<QStringList>::autoDispose(
//         "hiddenTracksProvider", [](Ref& ref) -> QCoro::Task<QStringList> {
//             auto api = ref.watch(tracksApiProvider);
//             co_return co_await api->fetchHiddenTrackIds();
//         });
//
// The body must be a coroutine (or return a Task) that takes what it needs
// by value: the Ref it is given stays valid while it runs.
template<class T>
class FutureProvider : public detail::ProviderKind<FutureProvider<T>, AsyncValue<T>, detail::FutureElement<T>,
                                                   QCoro::Task<T>, Ref&> {
    using Kind =
        detail::ProviderKind<FutureProvider<T>, AsyncValue<T>, detail::FutureElement<T>, QCoro::Task<T>, Ref&>;

public:
    using Kind::Kind;

    // co_await ref.read(p.future()): the value once the current load settles.
    detail::FutureListenable<T> future() const { return detail::FutureListenable<T>(this->m_def); }

    // The provider has this value from the start, without a loading state.
    Override overrideWithValue(T value) const
    {
        return this->overrideWith([value = std::move(value)](Ref&) { return detail::readyTask<T>(value); });
    }
};

} // namespace velorune
