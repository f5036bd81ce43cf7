/*
 * Turns location strings into matched routes and follows redirects until a location stays put.
 * ParsedLocation::parse brings a location into one comparable form, RouteTable matches its path
 * against the patterns in list order, and resolveRoute repeats this for each redirect target. The
 * RouteTable constructor checks names and parents up front, and the later walks up the parents
 * rely on that. Matches hold pointers into the table's list, so they must not outlive the table.
 */
#include "core/routing/route_table.h"

#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <QSet>

namespace velorune {
namespace {

// The segments of a path that starts with "/"; none for the root.
QStringList segmentsOf(const QString& path)
{
    // Splitting the empty rest would give one empty segment, and locationOf would then count the
    // root as one segment deep.
    if (path == QStringLiteral("/"))
        return {};
    return path.mid(1).split(QLatin1Char('/'));
}

bool isParameter(const QString& segment)
{
    return segment.startsWith(QLatin1Char(':'));
}

QString decodeQueryComponent(QString text)
{
    // Done before percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    // Text that cannot be decoded is returned with just this replacement made.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    if (auto decoded = decodeUriComponent(text))
        return *decoded;
    return text;
}

// The path parameters when `segments` fit the pattern, else none.
std::optional<QMap<QString, QString>> matchPattern(const QStringList& pattern, const QStringList& segments)
{
    if (pattern.size() != segments.size())
        return std::nullopt;
    QMap<QString, QString> parameters;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isParameter(pattern[i])) {
            // A parameter cannot be empty: "/collections//" loses one slash in parse, and the
            // empty segment left over matches no playlist.
            if (segments[i].isEmpty())
                return std::nullopt;
            // Decoding comes after the split, so an encoded slash stays inside its parameter:
            // "/albums/AC%2FDC" gives "AC/DC". Fixed segments are compared undecoded.
            const auto decoded = decodeUriComponent(segments[i]);
            if (!decoded)
                return std::nullopt;
            parameters.insert(pattern[i].mid(1), *decoded);
        } else if (pattern[i] != segments[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

QString chainText(const QStringList& locations)
{
    return locations.join(QStringLiteral(" => "));
}

} // namespace

ParsedLocation ParsedLocation::parse(const QString& location)
{
    ParsedLocation parsed;
    QString text = location;
    // The fragment goes first, because a "?" after "#" belongs to it and starts no query.
    if (const qsizetype hash = text.indexOf(QLatin1Char('#')); hash >= 0)
        text.truncate(hash);
    if (const qsizetype mark = text.indexOf(QLatin1Char('?')); mark >= 0) {
        parsed.path = text.left(mark);
        parsed.query = text.mid(mark + 1);
    } else {
        parsed.path = text;
    }
    if (parsed.path.isEmpty())
        parsed.path = QStringLiteral("/");
    // Drops one trailing slash, so "/tracks/" and "/tracks" are the same location; the root keeps
    // its own.
    if (parsed.path.size() > 1 && parsed.path.endsWith(QLatin1Char('/')))
        parsed.path.chop(1);

    // For a repeated name the last value wins, and a name without "=" gets an empty value:
    // "a=1&a=2&b" gives a as "2" and b as empty.
    for (const QString& pair : parsed.query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString name = decodeQueryComponent(equals >= 0 ? pair.left(equals) : pair);
        const QString value = equals >= 0 ? decodeQueryComponent(pair.mid(equals + 1)) : QString();
        parsed.queryParameters.insert(name, value);
    }

    // The form resolveRoute compares: without fragment, and "/tracks?" equals "/tracks".
    parsed.location = parsed.query.isEmpty() ? parsed.path : parsed.path + QLatin1Char('?') + parsed.query;
    return parsed;
}

QString RouteMatch::locationOf(qsizetype index) const
{
    // The last route gets the full location with its query, its ancestors just their share of the
    // path. For "/collections/42?sort=name", index 0 gives "/collections" and index 1 the whole
    // text.
    if (index == routes.size() - 1)
        return location.location;
    // A parent's pattern is a prefix of its child's: take as many segments.
    const qsizetype count = segmentsOf(routes[index]->path).size();
    const QStringList segments = segmentsOf(location.path).mid(0, count);
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

RouteTable::RouteTable(QList<RouteDefinition> routes)
    : m_routes(std::move(routes))
{
    QSet<QString> names;
    for (const RouteDefinition& route : std::as_const(m_routes)) {
        if (route.name.isEmpty() || names.contains(route.name))
            throw ArgumentError(QStringLiteral("Route names must be unique and not empty: \"%1\".").arg(route.name));
        if (!route.path.startsWith(QLatin1Char('/')))
            throw ArgumentError(QStringLiteral("The route \"%1\" must have a path from the root.").arg(route.name));
        if (!route.parent.isEmpty()) {
            // Accepting just names already seen also rules out cycles, so the climb through the
            // parents in match comes to an end.
            if (!names.contains(route.parent))
                throw ArgumentError(
                    QStringLiteral("The parent of the route \"%1\" must come before it.").arg(route.name));
            const QString parentPath = this->route(route.parent)->path;
            // The added slash keeps "/collectionsX" from passing as a child of "/collections"; a
            // root parent already ends in one.
            const QString prefix = parentPath == QStringLiteral("/") ? parentPath : parentPath + QLatin1Char('/');
            if (!route.path.startsWith(prefix) || route.path.size() <= prefix.size())
                throw ArgumentError(
                    QStringLiteral("The route \"%1\" must lie under its parent's path.").arg(route.name));
        }
        names.insert(route.name);
    }
}

std::optional<RouteMatch> RouteTable::match(const QString& location) const
{
    const ParsedLocation parsed = ParsedLocation::parse(location);
    if (!parsed.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList segments = segmentsOf(parsed.path);
    for (const RouteDefinition& candidate : m_routes) {
        auto parameters = matchPattern(segmentsOf(candidate.path), segments);
        if (!parameters)
            continue;
        RouteMatch match;
        match.location = parsed;
        match.pathParameters = std::move(*parameters);
        // Climbs from the matched route to its top parent, prepending, so the outermost route
        // comes first. The lookup of an empty parent name returns null and ends the loop.
        for (const RouteDefinition* route = &candidate; route; route = this->route(route->parent))
            match.routes.prepend(route);
        return match;
    }
    return std::nullopt;
}

const RouteDefinition* RouteTable::route(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const RouteDefinition& route : m_routes) {
        if (route.name == name)
            return &route;
    }
    return nullptr;
}

// Builds a location that match can read back: playlistDetail with playlistId "42" gives
// "/collections/42". Query parameters follow in key order, as QMap keeps them. An empty path
// parameter throws, since the pattern would not match it.
QString RouteTable::namedLocation(const QString& name, const QMap<QString, QString>& pathParameters,
                                  const QMap<QString, QString>& queryParameters) const
{
    const RouteDefinition* definition = route(name);
    if (!definition)
        throw ArgumentError(QStringLiteral("No route is named \"%1\".").arg(name));
    QStringList segments;
    for (const QString& segment : segmentsOf(definition->path)) {
        if (!isParameter(segment)) {
            segments << segment;
            continue;
        }
        const QString value = pathParameters.value(segment.mid(1));
        if (value.isEmpty())
            throw ArgumentError(
                QStringLiteral("The route \"%1\" needs the path parameter \"%2\".").arg(name, segment.mid(1)));
        segments << encodeUriComponent(value);
    }
    QString location = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    QStringList query;
    for (auto it = queryParameters.cbegin(); it != queryParameters.cend(); ++it)
        query << encodeUriComponent(it.key()) + QLatin1Char('=') + encodeUriComponent(it.value());
    if (!query.isEmpty())
        location += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return location;
}

// Each round asks the global redirect first and then the matched routes, until no target moves the
// location. The result has a match on success, or an error text when nothing matches, a loop
// appears or the limit is passed.
RouteResolution resolveRoute(const RouteTable& table, const QString& location, const GlobalRedirect& globalRedirect,
                             int redirectLimit)
{
    RouteResolution resolution;
    ParsedLocation current = ParsedLocation::parse(location);
    QStringList visited{current.location};

    // A redirect to where it came from means staying.
    const auto moves = [&current](const std::optional<QString>& target) {
        return target && ParsedLocation::parse(*target).location != current.location;
    };

    for (;;) {
        const std::optional<RouteMatch> match = table.match(current.location);
        std::optional<QString> target;
        // Runs even without a match: "/settings/remote-access" has no route in the application's
        // table, yet is sent to "/settings".
        if (globalRedirect)
            target = globalRedirect(current.path);
        if (!moves(target)) {
            // Clears a target that means staying; left in place, it would be reported below as a
            // redirect loop.
            target.reset();
            if (match) {
                // Outermost parent first, so a parent's redirect takes precedence over its
                // child's.
                for (const RouteDefinition* route : match->routes) {
                    if (!route->redirect)
                        continue;
                    if (auto routeTarget = route->redirect(*match); moves(routeTarget)) {
                        target = std::move(routeTarget);
                        break;
                    }
                }
            }
        }

        if (!target) {
            resolution.location = current.location;
            if (match)
                resolution.match = match;
            else
                resolution.error = QStringLiteral("No route matches the location %1.").arg(current.location);
            return resolution;
        }

        const ParsedLocation next = ParsedLocation::parse(*target);
        // visited also holds the starting location, so a redirect back to the start is caught too.
        if (visited.contains(next.location)) {
            resolution.location = next.location;
            resolution.error = QStringLiteral("Redirect loop: %1.").arg(chainText(visited << next.location));
            return resolution;
        }
        // Checked before the redirect is recorded: with a limit of 5, five redirects are followed
        // and the sixth ends in an error.
        if (resolution.redirects.size() >= redirectLimit) {
            resolution.location = next.location;
            resolution.error = QStringLiteral("Too many redirects (more than %1): %2.")
                                   .arg(redirectLimit)
                                   .arg(chainText(visited << next.location));
            return resolution;
        }
        resolution.redirects << next.location;
        visited << next.location;
        current = next;
    }
}

} // namespace velorune
