#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace velorune {

template <typename T>
class AsyncValue;
struct PlayerPreferences;
class WindowsWindowPlatform;
class LibraryEventStream;

// The root view's state: the theme the preferences ask for, whether somebody
// is signed in, the window channel to the host (flags pushed to it, tray
// commands and close requests answered) and the return to the foreground.
class PlayerAppModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool darkTheme READ darkTheme NOTIFY themeChanged)
    Q_PROPERTY(bool compactUi READ compactUi NOTIFY themeChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    // "弦栖" in Chinese, "Velorune" otherwise.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    explicit PlayerAppModel(QObject* parent = nullptr);
    ~PlayerAppModel() override;

    bool darkTheme() const { return m_darkTheme; }
    bool compactUi() const { return m_compactUi; }
    bool signedIn() const { return m_signedIn; }
    QString title() const;

    // One call of the host: a close request or a tray command.
    QCoro::Task<void> handleWindowsWindowEvent(QString method, bool forceExit);
    // The application is in front again.
    void handleApplicationResumed();

Q_SIGNALS:
    void themeChanged();
    void signedInChanged();
    void titleChanged();

protected:
    void onAttached() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPreferences();
    void applyTheme(const AsyncValue<PlayerPreferences>& preferences);
    // The host's window clears to the application's theme, not the desktop's.
    void syncWindowTheme();
    void followAuthentication();
    void followHostFlags();
    void setSignedIn(bool signedIn);
    void followLibraryEvents(const std::shared_ptr<LibraryEventStream>& events);
    // Another device's progress: the open book's place and the continue list.
    void refreshAudiobookPlaces(bool inAnyMode);
    void refreshContinueList();
    void syncHost();
    void syncCloseToTray();
    void syncWindowsPlaybackState();
    void syncWindowsDesktopLyricsState();
    void onApplicationStateChanged(Qt::ApplicationState state);

    std::shared_ptr<WindowsWindowPlatform> m_platform;
    bool m_darkTheme = true;
    bool m_compactUi = false;
    bool m_signedIn = false;
    bool m_offlineAuthenticated = false;
    // Whether the players' state is followed for the host yet (from the first frame).
    bool m_followingPlayers = false;
    bool m_hasBeenActive = false;
    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;
    // What is kept alive only while somebody is signed in.
    std::vector<ProviderSubscription> m_signedInSubscriptions;
    QMetaObject::Connection m_libraryEvents;
    QMetaObject::Connection m_libraryEventsConnected;
};

} // namespace velorune
