#pragma once

// The two process-wide values that carry back navigation to the folder
// browsers: a counter of back requests (each increment asks the open
// browser to go one level up) and whether a browser has a library open and
// so can take one. The music folders page acts on them in music mode, the
// audiobook folder browser in audiobook mode.

#include <QObject>

namespace velorune {

class FoldersBackChannel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(bool canHandleBack READ canHandleBack WRITE setCanHandleBack NOTIFY canHandleBackChanged)

public:
    // Made on first use on the GUI thread; never destroyed before exit.
    static FoldersBackChannel& instance();

    int requests() const { return m_requests; }
    // One more request (the back guard's action on "/folders").
    Q_INVOKABLE void requestBack();

    bool canHandleBack() const { return m_canHandleBack; }
    void setCanHandleBack(bool can);

Q_SIGNALS:
    void requestsChanged();
    void canHandleBackChanged();

private:
    FoldersBackChannel() = default;

    int m_requests = 0;
    bool m_canHandleBack = false;
};

} // namespace velorune
