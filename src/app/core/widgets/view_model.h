#pragma once

#include "core/async/liveness.h"
#include "core/state/view_model_ref.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velorune {

class AppScope;
class ProviderContainer;

// The C++ side of a page or view: QML declares it (`LoginPageModel { id: model }`),
// and once QML has set it up it attaches to the state container of its
// engine (AppScope) and subscribes through ref(). C++ tests attach it to
// their own container with attachTo(). Without a container it stays empty,
// with every property at its default.
class ViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_UNCREATABLE("A view-model base; declare a page's own view-model.")
    Q_PROPERTY(bool attached READ isAttached NOTIFY attachedChanged)

public:
    explicit ViewModel(QObject* parent = nullptr);
    ~ViewModel() override;

    void classBegin() override {}
    void componentComplete() override;

    // Attaches to `container` (once; later calls are ignored).
    void attachTo(ProviderContainer& container);
    bool isAttached() const { return m_ref != nullptr; }

Q_SIGNALS:
    void attachedChanged();

protected:
    // Subscribe and read the first values here.
    virtual void onAttached() = 0;

    // Valid once attached.
    ViewModelRef& ref() const { return *m_ref; }
    // For subscriptions that come and go while the view-model lives.
    ProviderContainer& container() const { return *m_container; }
    // False once this view-model is gone: check it after every co_await.
    LivenessToken liveness() const { return LivenessToken(m_alive); }
    // The engine's App singleton (messages, router); null outside QML.
    AppScope* scope() const;

private:
    std::unique_ptr<ViewModelRef> m_ref;
    ProviderContainer* m_container = nullptr;
    std::shared_ptr<const void> m_alive;
};

} // namespace velorune
