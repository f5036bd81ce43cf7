#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace velorune::host {

// One running player per user. The first start holds a lock file in the
// user's runtime directory (private to the user) and listens on a local
// socket beside it; a later start finds the lock held and asks the first,
// through that socket, to bring its window back. A lock left by a crashed
// player is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    // A later start sends its one line at once: a connection that has not
    // within this time is dropped, and only a few are served at a time, so
    // another process of the user cannot tie the player up with idle ones.
    static constexpr std::chrono::milliseconds kRequestTimeout{1000};
    static constexpr int kMaxOpenRequests = 4;

    // An empty directory means the user's runtime directory.
    explicit SingleInstance(QString directory = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock when nobody holds it. Needs no application object.
    Role acquire();

    // Secondary: asks the running player to show its window, trying up to
    // `attempts` times `interval` apart while it does not listen yet. True
    // when the request was delivered. Needs no application object.
    bool askRunningToActivate(int attempts = 20, std::chrono::milliseconds interval = std::chrono::milliseconds(50));

    // Primary: answers later starts from now on. Needs the event loop.
    bool listen();

    QString lockPath() const;
    QString socketPath() const;

    // Shorter limits for tests.
    void setRequestLimits(std::chrono::milliseconds timeout, int maxOpen);

Q_SIGNALS:
    // A later start asked to see the main window.
    void activationRequested();

private:
    void serve(QLocalSocket* socket);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
    int m_maxOpenRequests = kMaxOpenRequests;
    int m_openRequests = 0;
};

} // namespace velorune::host
