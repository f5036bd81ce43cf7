#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>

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

    // The picture in an answer's bytes, decoded no larger than `requested`
    // asks (its box filled, the aspect kept); a null image with `error` set
    // for bytes past `limitBytes` or that are no picture.
    static QImage decode(const QByteArray& bytes, const QSize& requested, qint64 limitBytes, QString* error);

    // The time a picture may take, however steadily its bytes come.
    static constexpr std::chrono::seconds kDeadline{60};

    // The provider of "image://outside/...", for an engine to own; it stops
    // reading an answer past `limitBytes`, or once `deadline` has passed.
    static QQuickAsyncImageProvider* createImageProvider(qint64 limitBytes = maxBytes(),
                                                         std::chrono::milliseconds deadline = kDeadline);
};

} // namespace velorune
