#pragma once

#include "core/artwork/artwork_cache_request.h"
#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"

#include <QBasicTimer>
#include <QColor>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// The cover address of a book: the current server's "/api/v1/books/<id>/cover"
// with the media token.
QString audiobookCoverUrl(const QString& baseUrl, const QString& bookId);

// What a cover of `size` pixels in a long view asks the artwork cache for
// (the same request from a cell and from a page fetching its first screen's
// covers ahead of its cells is one lookup); none without a book or a server.
std::optional<ArtworkCacheRequest> audiobookCoverRequest(const QString& baseUrl, const QString& bookId,
                                                         const QString& coverSource, int size);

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

// What AudiobookCoverTile draws in a long view of books, in one object per
// cell: the book's cover as a local file from the artwork cache (empty
// meanwhile, on failure and while inactive), and the fallback's colour and
// letter. It follows the server in use; a cell asks for its book's cover
// only once that book has stayed for a moment, whether the cell is new or
// reused (a new cell of a view standing still, with askAtOnce, asks at
// once). The same address and identity as AudiobookCover.
class AudiobookCoverTileSource : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString bookId READ bookId WRITE setBookId NOTIFY requestChanged)
    Q_PROPERTY(QString coverSource READ coverSource WRITE setCoverSource NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // Pixels asked of the server: 128, 256 or 1024.
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY requestChanged)
    // Off in a pooled delegate: no lookup for a book no longer shown.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY requestChanged)
    // Made while its view stands still (a page just opened), the cell asks
    // for its first book at once; a book given later waits to stay as ever.
    Q_PROPERTY(bool askAtOnce READ askAtOnce WRITE setAskAtOnce NOTIFY askAtOnceChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY requestChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY titleChanged)

public:
    explicit AudiobookCoverTileSource(QObject* parent = nullptr);
    ~AudiobookCoverTileSource() override;

    QString bookId() const { return m_bookId; }
    void setBookId(const QString& bookId);
    QString coverSource() const { return m_coverSource; }
    void setCoverSource(const QString& coverSource);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    int size() const { return m_size; }
    void setSize(int size);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool askAtOnce() const { return m_askAtOnce; }
    void setAskAtOnce(bool askAtOnce);
    QUrl source() const { return m_source; }
    QColor accent() const;
    QString initial() const;

Q_SIGNALS:
    void requestChanged();
    void titleChanged();
    void sourceChanged();
    void askAtOnceChanged();

protected:
    void onAttached() override;
    void timerEvent(QTimerEvent* event) override;

private:
    QString identity() const;
    QString requestKey() const;
    void changed();
    void lookUp();
    void setSource(const QUrl& source);

    QString m_bookId;
    QString m_coverSource;
    QString m_title;
    int m_size = 128;
    bool m_active = true;
    bool m_askAtOnce = false;
    QString m_baseUrl;
    QUrl m_source;
    QString m_requested; // the request now watched
    ProviderSubscription m_lookup;
    QBasicTimer m_settle;
};

} // namespace velorune
