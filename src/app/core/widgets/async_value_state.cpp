/*
 * Turns the phase of an async value into properties for QML, either copied in one go by assign()
 * through setState or set by hand. Each setter fills the fields first and then emits changed()
 * once, so QML does not read a half-updated state.
 */
#include "core/widgets/async_value_state.h"

#include "core/network/api_error.h"
#include "l10n/api_error_l10n.h"
#include "l10n/app_localizations_qml.h"

namespace velorune {

AsyncValueState::AsyncValueState(QObject* parent)
    : QObject(parent)
{
    // The error text is made on read, so a language change only has to re-notify.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        if (hasError())
            Q_EMIT changed();
    });
}

QString AsyncValueState::error() const
{
    // The two error sources exclude each other: setState clears the fixed text, setErrorText the
    // failure.
    if (m_failure)
        return ApiErrorL10n::localizedMessage(ApiError::fromObject(m_failure));
    return m_fixedError;
}

void AsyncValueState::setLoading(bool refreshing, bool reloading)
{
    m_loading = true;
    // Refresh and reload only mean something when there is something to keep.
    const bool carries = m_hasValue || hasError();
    // Reload wins when both are asked for; with no value and no error yet, both flags stay false.
    m_refreshing = carries && refreshing && !reloading;
    m_reloading = carries && reloading;
    Q_EMIT changed();
}

void AsyncValueState::setData()
{
    setState(false, true, nullptr, false, false);
}

void AsyncValueState::setErrorText(const QString& text)
{
    m_loading = false;
    m_refreshing = false;
    m_reloading = false;
    m_failure = nullptr;
    // hasError() tests this text for emptiness, so an empty one would hide the error.
    m_fixedError = text.isEmpty() ? QStringLiteral("Unknown error") : text;
    Q_EMIT changed();
}

void AsyncValueState::setState(bool loading, bool hasValue, std::exception_ptr failure, bool refreshing,
                               bool reloading)
{
    m_loading = loading;
    m_hasValue = hasValue;
    m_failure = std::move(failure);
    m_fixedError.clear();
    m_refreshing = refreshing;
    m_reloading = reloading;
    Q_EMIT changed();
}

} // namespace velorune
