/*
 * Turns preference values into typed JSON entries and back, and keeps the whole map in one file.
 * open() reads that file on the calling thread before the store exists, while later writes and
 * reloads do their file work on the thread pool. Both ways of reading share readFile(), which also
 * sets a damaged file aside and may write the good entries back. Its outcome carries the values
 * and, when the damaged file could not be moved, a reason that persist() checks before it writes
 * anything. The helpers in storage_detail know nothing of the store and work on single entries,
 * paths and bytes.
 */
#include "core/platform/storage/json_file_shared_preferences.h"

#include "core/platform/storage/preference_files.h"

#include "core/async/thread_pool_work.h"
#include "core/platform/storage/storage_error.h"
#include "core/platform/storage/storage_log.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>
#include <limits>

namespace velorune {

namespace storage_detail {

namespace {

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kNaN = QStringLiteral("NaN");
const QString kInfinity = QStringLiteral("Infinity");
const QString kMinusInfinity = QStringLiteral("-Infinity");

QJsonValue encodeValue(const PreferenceValue& value)
{
    switch (preferenceTypeOf(value)) {
    case PreferenceType::String:
        return std::get<QString>(value);
    case PreferenceType::Int:
        // As text: a JSON number cannot carry every 64-bit integer exactly.
        return QString::number(std::get<qint64>(value));
    case PreferenceType::Double: {
        const double number = std::get<double>(value);
        // JSON has no number for NaN or the infinities, so they go out as text that decodeEntry()
        // recognises under the Double type.
        if (std::isnan(number))
            return kNaN;
        if (std::isinf(number))
            return number > 0 ? kInfinity : kMinusInfinity;
        return number;
    }
    case PreferenceType::Bool:
        return std::get<bool>(value);
    case PreferenceType::StringList:
        return QJsonArray::fromStringList(std::get<QStringList>(value));
    }
    return {};
}

} // namespace

QJsonValue encodeEntry(const PreferenceValue& value)
{
    return QJsonObject{{kType, toName(preferenceTypeOf(value))}, {kValue, encodeValue(value)}};
}

// Strict inverse of encodeEntry(): the stored value must have the JSON kind that its type name
// calls for, or the entry counts as malformed. An Int held as the text "42" decodes to 42, while
// the bare JSON number 42 is refused, and so is "9223372036854775808", which is one past the
// largest qint64.
std::optional<PreferenceValue> decodeEntry(const QJsonValue& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const auto type = preferenceTypeFromName(object.value(kType).toString());
    if (!type)
        return std::nullopt;
    const QJsonValue value = object.value(kValue);
    switch (*type) {
    case PreferenceType::String:
        if (value.isString())
            return value.toString();
        break;
    case PreferenceType::Int:
        if (value.isString()) {
            bool ok = false;
            const qint64 number = value.toString().toLongLong(&ok, 10);
            if (ok)
                return number;
        }
        break;
    case PreferenceType::Double:
        // Real numbers come first; the only texts accepted for a Double are the three special
        // names, so "1.5" in quotes is malformed.
        if (value.isDouble())
            return value.toDouble();
        if (value == kNaN)
            return std::numeric_limits<double>::quiet_NaN();
        if (value == kInfinity)
            return std::numeric_limits<double>::infinity();
        if (value == kMinusInfinity)
            return -std::numeric_limits<double>::infinity();
        break;
    case PreferenceType::Bool:
        if (value.isBool())
            return value.toBool();
        break;
    case PreferenceType::StringList:
        if (value.isArray()) {
            QStringList list;
            for (const QJsonValue& item : value.toArray()) {
                // One item that is not a string rejects the whole list, since dropping just that
                // item would pass off a shortened list as the saved one.
                if (!item.isString())
                    return std::nullopt;
                list.append(item.toString());
            }
            return list;
        }
        break;
    }
    return std::nullopt;
}

// Succeeds on a folder that already exists as well, and sets the owner-only permissions again on
// every call. They apply to the last folder of the path, not to parents created on the way.
bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Returns an empty string on success and the reason otherwise. The bytes go to QSaveFile's
// temporary file, so on every early return the file at the path keeps its old content.
QString writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(directory))
        return QStringLiteral("cannot create the folder %1").arg(directory);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // User names, server addresses, the queue and the listening history.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // The reason is copied first because cancelWriting() sets an error of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // The new content takes the place of the old here and not before, so a write counts as done
    // only once commit() succeeds.
    if (!file.commit())
        return file.errorString();
    return {};
}

// Returns the new path, or an empty string when the rename failed. QFile::rename() does not
// overwrite, so a free name is sought first: if the name ending in ".corrupt-<time>" is taken,
// "-1" is added to it, then "-2" and so on.
QString moveAside(const QString& path)
{
    const QString base = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace storage_detail

namespace {

// An empty map still gives a JSON object, so the file written after a clear reads back as no
// preferences and not as a damaged file.
QByteArray encodeFile(const PreferenceMap& values)
{
    QJsonObject root;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        root.insert(it.key(), storage_detail::encodeEntry(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

using storage_detail::decodeEntry;
using storage_detail::moveAside;
using storage_detail::writeAtomically;

QString JsonFileSharedPreferences::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/shared_preferences.json");
}

std::shared_ptr<JsonFileSharedPreferences> JsonFileSharedPreferences::open(const QString& path)
{
    return std::shared_ptr<JsonFileSharedPreferences>(
        new JsonFileSharedPreferences(path, readFile(path)));
}

JsonFileSharedPreferences::JsonFileSharedPreferences(QString path, Loaded loaded)
    : SharedPreferences(std::move(loaded.values)),
      m_path(std::move(path)),
      m_writeBlockedReason(std::move(loaded.writeBlockedReason))
{
}

// Static and dependent on the path alone, so it can run before the instance exists and on a pool
// thread. Any problem found leads to the move aside below; without one, the values are returned
// and the file is left alone.
JsonFileSharedPreferences::Loaded JsonFileSharedPreferences::readFile(const QString& path)
{
    const QFileInfo info(path);
    // No file is the normal state of a first start: no values, no warning and no block on writes.
    if (!info.exists())
        return {};
    if (!info.isFile()) {
        // Nothing to keep; the writes fail on their own and say why.
        qCWarning(lcStorage).noquote() << "The preferences path" << path
                                       << "is not a file; starting with no preferences";
        return {};
    }

    Loaded loaded;
    QString problem;
    bool someEntriesKept = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        // Checked before the parse error, because a read that broke off usually leaves invalid
        // JSON too, and the warning should name the real cause.
        if (file.error() != QFileDevice::NoError) {
            problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        } else if (parseError.error != QJsonParseError::NoError) {
            problem = QStringLiteral("is not valid JSON (%1 at offset %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset);
        } else if (!document.isObject()) {
            problem = QStringLiteral("does not hold a JSON object");
        } else {
            const QJsonObject root = document.object();
            int malformed = 0;
            for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
                if (const auto value = decodeEntry(it.value()))
                    loaded.values.insert(it.key(), *value);
                else
                    ++malformed;
            }
            // With three entries of which one is malformed, two values are kept, the problem reads
            // "has 1 malformed entries" and the two are written back below. With all three
            // malformed nothing is kept, and no new file is written.
            if (malformed > 0) {
                problem = QStringLiteral("has %1 malformed entries").arg(malformed);
                someEntriesKept = !loaded.values.isEmpty();
            }
        }
    }
    if (problem.isEmpty())
        return loaded;

    const QString aside = moveAside(path);
    // The damaged file is still in place, and a write would replace it. Entries that could be
    // decoded are still returned, so they can be read in this run even though nothing can be
    // saved.
    if (aside.isEmpty()) {
        loaded.writeBlockedReason =
            QStringLiteral("The preferences file %1 %2 and could not be moved aside; "
                           "no preference is saved until it is repaired or removed.")
                .arg(path, problem);
        qCWarning(lcStorage).noquote() << loaded.writeBlockedReason;
        return loaded;
    }
    qCWarning(lcStorage).noquote() << "The preferences file" << path << problem + QLatin1Char(';') << "it was kept as"
                                   << aside
                                   << (someEntriesKept ? "and its readable entries were kept"
                                                       : "and the preferences start empty");
    // The move left nothing at the path, so without this the kept entries would be lost if the
    // program ended before the next write. A failure here is only logged: the values are still in
    // memory, and the next successful persist() writes the map it is given in full.
    if (someEntriesKept) {
        const QString error = writeAtomically(path, encodeFile(loaded.values));
        if (!error.isEmpty()) {
            qCWarning(lcStorage).noquote()
                << "The readable preferences could not be written back:" << error;
        }
    }
    return loaded;
}

QCoro::Task<void> JsonFileSharedPreferences::persist(PreferenceMap next, Change change)
{
    Q_UNUSED(change)
    if (!m_writeBlockedReason.isEmpty())
        throw StorageError(m_writeBlockedReason);
    // The map is encoded here on the calling thread, and the lambda owns its copy of the path and
    // the bytes, so the pool thread never touches the store. The whole map is written each time,
    // which is why the change itself is not needed.
    const QFuture<QString> writing = runOnThreadPool(
        [path = m_path, bytes = encodeFile(next)] { return writeAtomically(path, bytes); });
    const QString error = co_await writing;
    if (!error.isEmpty())
        throw StorageError(QStringLiteral("The preferences could not be saved to %1: %2").arg(m_path, error));
}

// Goes through the same readFile() as open(), so a reload can also move a damaged file aside and
// write entries back.
QCoro::Task<PreferenceMap> JsonFileSharedPreferences::loadStored()
{
    const QFuture<Loaded> reading =
        runOnThreadPool([path = m_path] { return readFile(path); });
    const Loaded loaded = co_await reading;
    // Replaces the old reason even with an empty one: after the file has been repaired or removed,
    // a reload lets writes through again, and a file that newly cannot be moved blocks them.
    m_writeBlockedReason = loaded.writeBlockedReason;
    co_return loaded.values;
}

} // namespace velorune
