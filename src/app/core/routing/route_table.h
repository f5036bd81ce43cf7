#pragma once

// Locations, routes and the matching and redirecting between them. A
// location is a path with an optional query ("/tracks?q=love"); a route is a
// path pattern whose ":name" segments are path parameters. Routes may be
// children of another route: opening a child with go() stacks the parent's
// page beneath it, so going back from a playlist shows the collections.

#include "core/routing/route_guards.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velorune {

// A location split into its parts. The path stays percent-encoded as given
// (so "a%2Fb" stays one segment), loses a trailing "/" (except the root) and
// any fragment; query parameters are decoded ("+" is a blank; the last of
// repeated names wins).
struct ParsedLocation {
    // The path, then "?" and the query when there is one.
    QString location;
    QString path;
    QString query;
    QMap<QString, QString> queryParameters;

    static ParsedLocation parse(const QString& location);
};

struct RouteDefinition;

struct RouteMatch {
    ParsedLocation location;
    // The parents, outermost first, then the matched route.
    QList<const RouteDefinition*> routes;
    // Decoded.
    QMap<QString, QString> pathParameters;

    const RouteDefinition& route() const { return *routes.constLast(); }
    // The location of routes[index]: its own path for a parent, the whole
    // location (with the query) for the matched route.
    QString locationOf(qsizetype index) const;
};

struct RouteDefinition {
    QString name;
    // The whole pattern from the root ("/collections/:playlistId").
    QString path;
    // The route whose page sits beneath this one's after go(); empty for none.
    QString parent;
    // The page component; empty for a route that only redirects.
    QString page;
    // Fixed properties of the page (a page used by two routes).
    QVariantMap pageProperties;
    bool inShell = false;
    // The shell shows its own kept-alive page for this location.
    bool primary = false;
    // The route's own redirect: a location, or none to stay.
    std::function<std::optional<QString>(const RouteMatch&)> redirect;
    // A page chosen when the page is built, from the state at that moment;
    // takes the place of `page`.
    std::function<QString(const RouteGuardState&)> choosePage;
};

class RouteTable {
public:
    // Routes are matched in the given order; a parent must come before its
    // children. Throws ArgumentError for a repeated name, an unknown parent,
    // a pattern without a leading "/" or a child outside its parent's path.
    explicit RouteTable(QList<RouteDefinition> routes);

    // The first route whose pattern covers the whole path; none when no
    // route does or a path parameter is not valid percent-encoding.
    std::optional<RouteMatch> match(const QString& location) const;

    const RouteDefinition* route(const QString& name) const;
    const QList<RouteDefinition>& routes() const { return m_routes; }

    // The location of a named route, its parameters percent-encoded as URI
    // components. Throws ArgumentError for an unknown name or a missing or
    // empty parameter.
    QString namedLocation(const QString& name, const QMap<QString, QString>& pathParameters = {},
                          const QMap<QString, QString>& queryParameters = {}) const;

private:
    QList<RouteDefinition> m_routes;
};

// How many redirects one navigation may chain before it fails.
inline constexpr int kRedirectLimit = 5;

struct RouteResolution {
    // Where the navigation ends, or the location at which it failed.
    QString location;
    // None when it failed.
    std::optional<RouteMatch> match;
    // The locations redirected to, in order.
    QStringList redirects;
    // Empty unless it failed: no route for the location, a redirect loop or
    // too many redirects.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The redirect run before the routes' own, on the path without the query.
using GlobalRedirect = std::function<std::optional<QString>(const QString& path)>;

// Runs the global redirect, then the matched routes' redirects (outermost
// first), and repeats both on each new location until one stays. A redirect
// to the location it came from counts as staying. Returning to a location
// already visited fails as a loop; a redirect past `redirectLimit` fails.
RouteResolution resolveRoute(const RouteTable& table, const QString& location, const GlobalRedirect& globalRedirect,
                             int redirectLimit = kRedirectLimit);

} // namespace velorune
