#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

template<class T>
class AsyncValue;

// One row of the hidden tracks page.
struct HiddenTrackRow {
    Track track;
    QString subtitle; // the artist, else the album, else "未知艺术家"
    QString placeholderText;
    QString placeholderInitial;
    int placeholderTone = 0;
};

// The signed-in user's hidden tracks, restored one by one or all at once.
// A restore does not edit the list: the reloaded list drops the row.
class HiddenTracksPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* tracks READ tracks CONSTANT)

public:
    explicit HiddenTracksPageModel(QObject* parent = nullptr);
    ~HiddenTracksPageModel() override;

    QString phase() const { return m_phase; }
    QString errorText() const { return m_errorText; }
    bool busy() const { return m_busy; }
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    ListModelBase* tracks() { return &m_rows; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void restore(int row);
    // Asked for after the page's question was answered yes.
    Q_INVOKABLE void restoreAll();

Q_SIGNALS:
    void changed();
    void messageRequested(const QString& text);

protected:
    void onAttached() override;

private:
    void show(const AsyncValue<QList<Track>>& value);
    QCoro::Task<void> restoreTask(Track track);
    QCoro::Task<void> restoreAllTask();

    QString m_phase = QStringLiteral("loading");
    QString m_errorText;
    bool m_busy = false;
    QString m_serverBaseUrl;
    ListModel<HiddenTrackRow> m_rows;
};

} // namespace velorune
