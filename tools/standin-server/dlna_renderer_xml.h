#pragma once

#include "dlna_renderer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace velorune::standin::renderer_xml {

inline const QString kAvTransport = QStringLiteral("urn:schemas-upnp-org:service:AVTransport:1");
inline const QString kRenderingControl = QStringLiteral("urn:schemas-upnp-org:service:RenderingControl:1");

// The device description with "{origin}" replaced in its URL texts.
QByteArray description(const RendererDescription& description, const QString& origin);

// The answer envelope of an action.
QByteArray actionAnswer(const QString& serviceType, const QString& action,
                        const QList<QPair<QString, QString>>& arguments);
// A UPnP fault envelope (sent with status 500).
QByteArray fault(int errorCode, const QString& errorDescription);

// "H:MM:SS" for a position or length in milliseconds.
QString upnpTime(qint64 ms);
// Milliseconds of "H:MM:SS" (a fraction ignored); 0 for anything else.
qint64 upnpTimeMs(const QString& text);

} // namespace velorune::standin::renderer_xml
