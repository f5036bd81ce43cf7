#pragma once

#include "core/widgets/view_model.h"

#include <QBasicTimer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The cover address of a book: the current server's "/api/v1/books/<id>/cover"
// with the media token.
QString audiobookCoverUrl(const QString& baseUrl, const QString& bookId);

// What AudiobookCover draws: the address of the book's cover on the server
// in use, following a change of server. A view made with its book asks at
// once; one given another book (a reused cell of a scrolling grid) asks only
// once that book has stayed for a moment, since every lookup keeps its cache
// entry for minutes and may start a download.
class AudiobookCoverSource : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString bookId READ bookId WRITE setBookId NOTIFY urlChanged)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)

public:
    explicit AudiobookCoverSource(QObject* parent = nullptr);
    ~AudiobookCoverSource() override;

    QString bookId() const { return m_bookId; }
    void setBookId(const QString& bookId);
    QString url() const;

Q_SIGNALS:
    void urlChanged();

protected:
    void onAttached() override;
    void timerEvent(QTimerEvent* event) override;

private:
    QString m_bookId;
    // The book whose address is given; empty while another one settles.
    QString m_shownBookId;
    QBasicTimer m_settle;
    QString m_baseUrl;
};

} // namespace velorune
