#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velorune {

// The active localisation as QML sees it (the singleton `L10n`):
//   L10n.isChinese, L10n.localeName, L10n.t("untitledTrack"),
//   L10n.tr2("中文", "English") for a view's own bilingual texts.
// One process-wide object shared by every engine. It also chooses the language
// again when the system announces a locale change.
//
// t() and tr2() are calls, so a binding using them is not re-evaluated by
// itself when the language changes; a binding that must follow a change reads
// isChinese (or the view is rebuilt on languageChanged).
class AppLocalizationsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
    Q_PROPERTY(bool isChinese READ isChinese NOTIFY languageChanged)
    Q_PROPERTY(QString localeName READ localeName NOTIFY languageChanged)

public:
    // Lives on the thread that first asks for it: call it first on the GUI thread.
    static AppLocalizationsQml* instance();
    static AppLocalizationsQml* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
    ~AppLocalizationsQml() override;

    bool isChinese() const;
    QString localeName() const;

    // The shared text under `key`; an unknown key gives the key itself and a warning.
    Q_INVOKABLE QString t(const QString& key) const;
    Q_INVOKABLE QString tr2(const QString& zh, const QString& en) const;

    // Emits languageChanged on the object's thread, when the object exists.
    static void announceLanguageChange();

Q_SIGNALS:
    void languageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLocalizationsQml();
};

} // namespace velorune
