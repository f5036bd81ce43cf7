#pragma once

#include "core/widgets/view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The cover address of a book: the current server's "/api/v1/books/<id>/cover"
// with the media token.
QString audiobookCoverUrl(const QString& baseUrl, const QString& bookId);

// What AudiobookCover draws: the address of the book's cover on the server
// in use, following a change of server.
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

private:
    QString m_bookId;
    QString m_baseUrl;
};

} // namespace velorune
