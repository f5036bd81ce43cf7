#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <initializer_list>

namespace velorune {

// HTTP header fields in the order they were set. Names compare without regard
// to case; a name is held once (setting it again replaces its value in place).
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<QPair<QString, QString>> fields);

    bool contains(const QString& name) const;
    QString value(const QString& name, const QString& fallback = {}) const;
    void set(const QString& name, const QString& value);
    void remove(const QString& name);

    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }
    const QList<QPair<QString, QString>>& fields() const { return m_fields; }

    bool operator==(const HttpHeaders& other) const = default;

private:
    qsizetype indexOf(const QString& name) const;

    QList<QPair<QString, QString>> m_fields;
};

} // namespace velorune
