/*
 * Finds fields by one linear scan that ignores case, on which every lookup, replacement and
 * removal rests, so a name keeps its first spelling and place until it is removed.
 */
#include "core/network/http/http_headers.h"

namespace velorune {

HttpHeaders::HttpHeaders(std::initializer_list<QPair<QString, QString>> fields)
{
    // Going through set() folds repeats: "Accept: a" then "accept: b" leaves one field, "Accept:
    // b".
    for (const auto& field : fields)
        set(field.first, field.second);
}

qsizetype HttpHeaders::indexOf(const QString& name) const
{
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool HttpHeaders::contains(const QString& name) const
{
    return indexOf(name) >= 0;
}

QString HttpHeaders::value(const QString& name, const QString& fallback) const
{
    const auto i = indexOf(name);
    // A field set to an empty value still hides the fallback.
    return i >= 0 ? m_fields.at(i).second : fallback;
}

void HttpHeaders::set(const QString& name, const QString& value)
{
    const auto i = indexOf(name);
    if (i >= 0)
        m_fields[i].second = value;
    else
        m_fields.append({name, value});
}

void HttpHeaders::remove(const QString& name)
{
    const auto i = indexOf(name);
    if (i >= 0)
        m_fields.removeAt(i);
}

} // namespace velorune
