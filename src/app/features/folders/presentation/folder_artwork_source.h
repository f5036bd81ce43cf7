#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// A folder's artwork from the artwork cache: the local file once the cache
// has it (empty without a URL, meanwhile and on failure: the view shows its
// placeholder), and the pixel size the URL asks for.
class FolderArtworkSource : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(int size READ size NOTIFY urlChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)

public:
    explicit FolderArtworkSource(QObject* parent = nullptr);
    ~FolderArtworkSource() override;

    QString url() const { return m_url; }
    void setUrl(const QString& url);
    int size() const;
    QUrl source() const { return m_source; }

Q_SIGNALS:
    void urlChanged();
    void sourceChanged();

protected:
    void onAttached() override;

private:
    void lookUp();
    void setSource(const QUrl& source);

    QString m_url;
    QUrl m_source;
    ProviderSubscription m_lookup;
};

} // namespace velorune
