#pragma once

#include <QObject>

class QSocketNotifier;

namespace velorune::host {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop, so the host can
// shut down in order instead of dying mid-write.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace velorune::host
