#include "l10n/app_localizations_qml.h"

#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QMetaObject>
#include <QPointer>
#include <QQmlPropertyMap>

#include <atomic>

namespace velorune {
namespace {

std::atomic<AppLocalizationsQml*> g_instance{nullptr};
QPointer<QCoreApplication> g_filteredApplication;

// The texts as QML reads them; a page cannot write them.
class TextMap final : public QQmlPropertyMap {
    Q_OBJECT

public:
    explicit TextMap(QObject* parent)
        : QQmlPropertyMap(this, parent)
    {
    }

protected:
    QVariant updateValue(const QString& key, const QVariant&) override { return value(key); }
};

} // namespace

AppLocalizationsQml::AppLocalizationsQml()
    : m_texts(new TextMap(this))
{
    // All keys at once: inserted one by one, each new key rebuilt the map's
    // meta-object, about 100 ms at the first page of a run.
    const auto& l10n = AppLocalizations::of();
    QVariantHash texts;
    for (const QString& key : l10n.keys())
        texts.insert(key, l10n.text(key));
    m_texts->insert(texts);
    m_texts->freeze();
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
    // Shared by every engine: no engine may delete it or its texts.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(object->m_texts, QJSEngine::CppOwnership);
    return object;
}

QVariant AppLocalizationsQml::text() const
{
    return QVariant::fromValue<QObject*>(m_texts);
}

QString AppLocalizationsQml::localeName() const
{
    return AppLocalizations::of().localeName();
}

// Every key of the tables is a property; setting a value notifies only when it changed.
void AppLocalizationsQml::refreshTexts()
{
    const auto& l10n = AppLocalizations::of();
    for (const QString& key : l10n.keys())
        m_texts->insert(key, l10n.text(key));
}

void AppLocalizationsQml::announceLanguageChange()
{
    auto* object = g_instance.load();
    if (!object)
        return;
    QMetaObject::invokeMethod(
        object,
        [object] {
            object->refreshTexts();
            Q_EMIT object->languageChanged();
        },
        Qt::AutoConnection);
}

bool AppLocalizationsQml::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        AppLocalizations::chooseFromSystem();
    return QObject::eventFilter(watched, event);
}

} // namespace velorune

#include "app_localizations_qml.moc"
