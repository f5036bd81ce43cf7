#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace velorune {

// One stored preference. The alternatives stay apart: an int is never read as
// a double, and 1.0 stays a double after a reload.
using PreferenceValue = std::variant<QString, qint64, double, bool, QStringList>;
using PreferenceMap = QMap<QString, PreferenceValue>;

enum class PreferenceType { String, Int, Double, Bool, StringList };

PreferenceType preferenceTypeOf(const PreferenceValue& value);

// "string", "int", "double", "bool", "stringList": the names the file uses.
QString toName(PreferenceType type);
std::optional<PreferenceType> preferenceTypeFromName(const QString& name);

} // namespace velorune
