#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQmlPropertyMap;

namespace velorune {

// The active localisation as QML sees it (the singleton `L10n`):
//   L10n.text["common.play"]   the text under a key of the tables
//   L10n.localeName            "en" or "zh"; handed to a view-model's function
//                              that returns texts, so the call follows a change
// One process-wide object shared by every engine. It also chooses the language
// again when the system announces a locale change.
//
// Each text of `text` is a property of its own with its own notification, so a
// binding that reads one is evaluated again when the language changes, and only
// the bindings whose text changed are.
class AppLocalizationsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
    // A var to QML: its texts are properties only the running map knows (qmllint
    // would look them up on QObject).
    Q_PROPERTY(QVariant text READ text CONSTANT)
    Q_PROPERTY(QString localeName READ localeName NOTIFY languageChanged)

public:
    // Lives on the thread that first asks for it: call it first on the GUI thread.
    static AppLocalizationsQml* instance();
    static AppLocalizationsQml* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
    ~AppLocalizationsQml() override;

    QVariant text() const;
    QString localeName() const;

    // Emits languageChanged on the object's thread, when the object exists.
    static void announceLanguageChange();

Q_SIGNALS:
    void languageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLocalizationsQml();
    void refreshTexts();

    QQmlPropertyMap* m_texts;
};

} // namespace velorune
