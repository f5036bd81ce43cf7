/*
 * Tells which type a stored value has, and turns that type into its text name and back.
 */
#include "core/platform/storage/preference_value.h"

namespace velorune {

PreferenceType preferenceTypeOf(const PreferenceValue& value)
{
    // The numbers are positions in the PreferenceValue variant, so its alternatives cannot be
    // reordered without changing these cases; index 4, QStringList, takes the default.
    switch (value.index()) {
    case 0: return PreferenceType::String;
    case 1: return PreferenceType::Int;
    case 2: return PreferenceType::Double;
    case 3: return PreferenceType::Bool;
    default: return PreferenceType::StringList;
    }
}

QString toName(PreferenceType type)
{
    switch (type) {
    case PreferenceType::String: return QStringLiteral("string");
    case PreferenceType::Int: return QStringLiteral("int");
    case PreferenceType::Double: return QStringLiteral("double");
    case PreferenceType::Bool: return QStringLiteral("bool");
    case PreferenceType::StringList: return QStringLiteral("stringList");
    }
    return {};
}

std::optional<PreferenceType> preferenceTypeFromName(const QString& name)
{
    // Searching through toName keeps both directions in step; the match is exact, so "Int" gives
    // none.
    for (const auto type : {PreferenceType::String, PreferenceType::Int, PreferenceType::Double,
                            PreferenceType::Bool, PreferenceType::StringList}) {
        if (toName(type) == name)
            return type;
    }
    return std::nullopt;
}

} // namespace velorune
