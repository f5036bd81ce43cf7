#include "l10n/app_localizations_qml.h"

#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace velorune {
namespace {

Q_LOGGING_CATEGORY(lcL10n, "velorune.l10n")

std::atomic<AppLocalizationsQml*> g_instance{nullptr};
QPointer<QCoreApplication> g_filteredApplication;

} // namespace

AppLocalizationsQml::AppLocalizationsQml()
{
    g_instance.store(this);
}

AppLocalizationsQml::~AppLocalizationsQml()
{
    g_instance.store(nullptr);
}

AppLocalizationsQml* AppLocalizationsQml::instance()
{
    static AppLocalizationsQml object;
    // The application object may come after the first use; watch it once it exists.
    auto* application = QCoreApplication::instance();
    if (application && g_filteredApplication != application) {
        application->installEventFilter(&object);
        g_filteredApplication = application;
    }
    return &object;
}

AppLocalizationsQml* AppLocalizationsQml::create(QQmlEngine*, QJSEngine*)
{
    auto* object = instance();
    // Shared by every engine: no engine may delete it.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

bool AppLocalizationsQml::isChinese() const
{
    return AppLocalizations::of().isChinese();
}

QString AppLocalizationsQml::localeName() const
{
    return AppLocalizations::of().localeName();
}

QString AppLocalizationsQml::t(const QString& key) const
{
    const auto& l10n = AppLocalizations::of();
    if (!l10n.hasText(key)) {
        qCWarning(lcL10n) << "unknown localisation key" << key;
        return key;
    }
    return l10n.text(key);
}

QString AppLocalizationsQml::tr2(const QString& zh, const QString& en) const
{
    return AppLocalizations::of().tr2(zh, en);
}

void AppLocalizationsQml::announceLanguageChange()
{
    auto* object = g_instance.load();
    if (!object)
        return;
    QMetaObject::invokeMethod(object, [object] { Q_EMIT object->languageChanged(); },
                              Qt::AutoConnection);
}

bool AppLocalizationsQml::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        AppLocalizations::chooseFromSystem();
    return QObject::eventFilter(watched, event);
}

} // namespace velorune
