#pragma once

#include <QString>
#include <QUrl>

class QQuickAsyncImageProvider;

namespace velorune {

// Pictures from an outside source (a plug-in's answer): the provider
// "outside" loads image://outside/<percent-encoded http(s) address> on a
// network manager of its own, so no token, cookie or credential of the
// server goes with it, and stops reading past a byte limit: an outside
// address must not make the program hold an endless answer.
class OutsideImage {
public:
    // The answer size read at most, as for the server's own answers.
    static qint64 maxBytes();

    // The image address for an http or https address; empty for any other.
    static QString sourceFor(const QString& address);

    // The provider of "image://outside/...", for an engine to own; it stops
    // reading an answer past `limitBytes`.
    static QQuickAsyncImageProvider* createImageProvider(qint64 limitBytes = maxBytes());
};

} // namespace velorune
