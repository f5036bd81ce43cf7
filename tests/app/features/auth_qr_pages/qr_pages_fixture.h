#pragma once

// The two QR pages in the application's container over a stand-in server on
// 127.0.0.1, with the LAN authorisation kept on loopback: sign a user in,
// open a page, paste a text, press its button, answer its dialog.

#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/widgets/app_scope.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"

#include <QHostAddress>
#include <QJSEngine>
#include <QJsonObject>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

namespace velorune::testing {

inline const QString kQrPath = QStringLiteral("/api/v1/auth/qr/sessions/");

// The callback server and the sender stay on 127.0.0.1.
inline LanQrAuthorizationSettings loopbackLanQrSettings()
{
    LanQrAuthorizationSettings settings;
    settings.port = 0;
    settings.lister = [] {
        return QList<LocalIpv4Address>{
            {QStringLiteral("lo"), QStringLiteral("lo"), QHostAddress(QHostAddress::LocalHost)}};
    };
    settings.hostName = [] { return QStringLiteral("test-pc"); };
    settings.sendTimeout = std::chrono::seconds(3);
    settings.receiveTimeout = std::chrono::seconds(3);
    return settings;
}

// What App.popPage() gave the callback of App.pushPage().
class PageResults : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void record(const QVariant& result)
    {
        results.append(result);
        Q_EMIT recorded();
    }

    QVariantList results;

Q_SIGNALS:
    void recorded();
};

struct QrPagesFixture {
    QrPagesFixture()
        : server(startLowPortStandin())
        , harness(AppHarnessOptions{
              .serverBaseUrl = server->baseUrl(),
              .overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, loopbackLanQrSettings())},
          })
    {
        MediaAccessToken::resetForTesting();
        // The page asks who is signed in; the start-up has ended by then.
        awaitTask(harness.container.read(authControllerProvider.future()));
    }

    // A user of the stand-in, signed in here through the controller.
    void signIn(const QString& username = QStringLiteral("alice"), const QString& role = QStringLiteral("user"))
    {
        if (!server->addUser(username, QStringLiteral("pass word"), role))
            throw std::runtime_error("the stand-in refused the user");
        awaitTask(harness.auth()->login(QStringLiteral("pass word"), username));
    }

    std::optional<AuthSession> session()
    {
        const AsyncValue<AuthState> state = harness.container.read(authControllerProvider);
        return state.value() ? state.value()->session : std::nullopt;
    }

    QQuickItem* open(const QString& pageName)
    {
        QQuickItem* page = harness.loadPage(pageName);
        if (!page)
            throw std::runtime_error(harness.error.toStdString());
        // The application's root view makes the App singleton; a page shown
        // on its own may not ask for it before it needs it.
        if (!app())
            throw std::runtime_error("no App singleton");
        return page;
    }

    // Registers the shown page as pushed, the way the login page pushes the
    // scanner, so App.popPage() hands its result to `results`.
    void pushWithResult(const QString& pageName, PageResults* results)
    {
        QQmlEngine::setObjectOwnership(results, QQmlEngine::CppOwnership);
        QJSValue make = harness.engine.evaluate(
            QStringLiteral("(function (results) { return function (result) { results.record(result) } })"));
        const QJSValue callback = make.call({harness.engine.newQObject(results)});
        app()->pushPage(pageName, {}, callback);
    }

    AppScope* app()
    {
        return harness.engine.singletonInstance<AppScope*>(qmlTypeId("Velorune", 1, 0, "App"));
    }

    QQuickItem* item(const QString& objectName)
    {
        QQuickItem* found = harness.find(objectName);
        if (!found)
            throw std::runtime_error("no visible item " + objectName.toStdString());
        return found;
    }

    QString textOf(const QString& objectName) { return item(objectName)->property("text").toString(); }

    void paste(const QString& fieldName, const QString& text)
    {
        QQuickItem* field = item(fieldName);
        field->forceActiveFocus();
        field->setProperty("text", text);
    }

    // The requests to the QR session endpoints so far.
    QList<standin::RecordedRequest> qrRequests() const
    {
        QList<standin::RecordedRequest> found;
        for (const standin::RecordedRequest& request : server->requests()) {
            if (request.path.startsWith(kQrPath))
                found.append(request);
        }
        return found;
    }

    // Whether the stand-in's QR session has been confirmed, as its owner asks it.
    bool qrSessionConfirmed(const QString& id, const QString& token)
    {
        HttpClient client(HttpClientOptions{
            .baseUrl = server->baseUrl(),
            .headers = HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}},
        });
        const HttpResponse response = awaitTask(client.get(kQrPath + id));
        return response.json().toObject().value(QStringLiteral("confirmed")).toBool();
    }

    QString qrSessionUrl(const QString& id) const { return server->baseUrl() + kQrPath + id; }

    std::unique_ptr<standin::StandinServer> server;
    AppHarness harness;
};

// A web-login QR text of the JSON form.
inline QString webLoginJson(const QString& serverUrl, const QString& qrToken)
{
    return QStringLiteral("{\"type\":\"velorune-login\",\"server_url\":\"%1\",\"qr_token\":\"%2\"}").arg(serverUrl, qrToken);
}

} // namespace velorune::testing
