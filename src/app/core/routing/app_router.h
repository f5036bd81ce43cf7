#pragma once

// The application's router: where the user is and how they got there, as a
// stack of locations that a QML StackView follows. go() replaces the stack
// (a child location brings its parent's page beneath it), push() lays one
// page on top, pop() takes the top page off and hands its result to whoever
// pushed it. Every navigation, and every refresh, runs the redirects first.

#include "core/async/shared_outcome.h"
#include "core/routing/route_guards.h"
#include "core/widgets/list_model.h"
#include "core/routing/route_table.h"

#include <QJSValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// One page on the stack.
struct NavigationEntry {
    // Unique for the router's life: a StackView keeps the pages whose keys
    // stay and pops or pushes the rest.
    int key = 0;
    // This page's own location: a parent page has its own path, the matched
    // page the whole location with its query.
    QString location;
    QString routeName;
    // The page component to show; empty for a failed navigation.
    QString page;
    QVariantMap pageProperties;
    // Decoded.
    QMap<QString, QString> pathParameters;
    QMap<QString, QString> queryParameters;
    // The object given with the navigation (a Track, say); pages check its type.
    QVariant extra;
    // Shown by the navigation shell's navigator rather than the root one.
    bool inShell = false;
    // The shell shows its kept-alive page for this location.
    bool primary = false;
    // Why the navigation failed (no route, a redirect loop); empty otherwise.
    QString error;

    // "key", "location", "routeName", "page", "pageProperties",
    // "pathParameters", "queryParameters", "extra", "inShell", "primary", "error".
    QVariantMap toVariantMap() const;
};

class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the router.")
    // The location of the top page.
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    // The top page as NavigationEntry::toVariantMap gives it (empty when none).
    Q_PROPERTY(QVariantMap top READ top NOTIFY stackChanged)
    // The pages inside the navigation shell, bottom first; roles entryKey and
    // route (NavigationEntry::toVariantMap). Complete when stackChanged comes.
    Q_PROPERTY(velorune::ListModelBase* shellEntries READ shellEntries CONSTANT)
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY stackChanged)

public:
    // Reads what the redirects look at, afresh for each navigation.
    using GuardStateReader = std::function<RouteGuardState()>;

    // Starts at the root path, which the redirects resolve.
    AppRouter(std::shared_ptr<const RouteTable> table, GuardStateReader readGuardState, QObject* parent = nullptr);
    ~AppRouter() override;

    QString location() const;
    // Bottom first.
    QList<NavigationEntry> entries() const;
    QVariantMap top() const;
    ListModelBase* shellEntries() { return &m_shellEntries; }
    int depth() const { return int(m_items.size()); }
    // Counts every change of the stack: a page left and come back to is
    // another visit, though its location reads the same.
    quint64 navigations() const { return m_navigations; }
    // More than one page is on the stack.
    bool canPop() const { return m_items.size() > 1; }
    const RouteTable& table() const { return *m_table; }

    // Opens the location in place of the whole stack.
    Q_INVOKABLE void go(const QString& location, const QVariant& extra = QVariant());
    // Lays the location's page on top. `onResult` (a function) is called with
    // the value given to pop(), or with undefined when the page leaves the
    // stack any other way.
    Q_INVOKABLE void push(const QString& location, const QVariant& extra = QVariant(),
                          const QJSValue& onResult = QJSValue());
    // push() for C++: the outcome settles with the value given to pop(), or
    // with an invalid QVariant when the page leaves the stack any other way.
    SharedOutcome<QVariant> pushForResult(const QString& location, const QVariant& extra = QVariant());
    // Takes the top page off and delivers `result` to its pusher. False, and
    // nothing changes, when only one page is left.
    Q_INVOKABLE bool pop(const QVariant& result = QVariant());
    // Back to the page below, or, on the last page, to `fallback` in place
    // of the stack (a page reached directly has nothing below it).
    Q_INVOKABLE void popOr(const QString& fallback);

    // The location of a named route, parameters percent-encoded; empty (and
    // a warning logged) for an unknown name or a missing parameter.
    Q_INVOKABLE QString namedLocation(const QString& name, const QVariantMap& pathParameters = QVariantMap(),
                                      const QVariantMap& queryParameters = QVariantMap()) const;

    // Runs the redirects again on the current location (the authentication
    // state changed): when they move elsewhere the stack is replaced by the
    // new location's pages; when the location stays but it shows another page
    // now (management after a change of role), the top page is replaced;
    // otherwise nothing changes.
    void refresh();

Q_SIGNALS:
    void locationChanged();
    void stackChanged();

private:
    struct Item {
        NavigationEntry entry;
        // Settled when the page leaves the stack.
        SharedOutcome<QVariant> outcome;
        QJSValue onResult;
    };

    // Runs the redirects on `location` with the state read now; none when
    // that state cannot be read (the navigation is then dropped).
    std::optional<RouteResolution> resolve(const QString& location, RouteGuardState& state) const;
    // The pages a resolution leads to, parents first; one failed page when
    // the navigation failed.
    QList<NavigationEntry> pagesFor(const RouteResolution& resolution, const RouteGuardState& state,
                                    const QVariant& extra);
    void replaceStack(const QList<NavigationEntry>& pages);
    SharedOutcome<QVariant> pushPage(const QString& location, const QVariant& extra, const QJSValue& onResult);
    void announce(const QString& previousLocation);
    // Brings the shell's rows in line with the stack: the rows whose keys
    // stay are kept, the rest removed and the new ones appended.
    void updateShellEntries();
    void deliver(Item item, const QVariant& result);

    std::shared_ptr<const RouteTable> m_table;
    GuardStateReader m_readGuardState;
    QList<Item> m_items;
    quint64 m_navigations = 0;
    int m_nextKey = 1;
    ListModel<NavigationEntry> m_shellEntries;
};

} // namespace velorune
