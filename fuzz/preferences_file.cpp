// The preferences file as the player finds it at start: any bytes give a
// store (empty for a file it cannot read, which is moved aside). When the
// store keeps the readable entries of a damaged file it writes them back, and
// the file it leaves behind reads as the same values.

#include "fuzz_support.h"

#include "core/platform/storage/json_file_shared_preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace velorune;

namespace {

bool sameValue(const PreferenceValue& a, const PreferenceValue& b)
{
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    if (x && y && std::isnan(*x) && std::isnan(*y))
        return true;
    return a == b;
}

PreferenceMap valuesOf(const SharedPreferences& store)
{
    PreferenceMap values;
    for (const QString& key : store.getKeys())
        values.insert(key, *store.get(key));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shared_preferences.json"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }

    const PreferenceMap values = valuesOf(*JsonFileSharedPreferences::open(path));
    if (QFile::exists(path)) {
        // Either the file was fine as it was or it holds what was kept of it.
        const PreferenceMap again = valuesOf(*JsonFileSharedPreferences::open(path));
        FUZZ_CHECK(again.size() == values.size(), QStringLiteral("%1 values read back as %2").arg(values.size()).arg(again.size()));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            FUZZ_CHECK(again.contains(it.key()) && sameValue(again.value(it.key()), it.value()), it.key());
    } else {
        FUZZ_CHECK(values.isEmpty(), QStringLiteral("values were kept but not written back"));
    }

    // The next input starts from a clean folder (moved-aside files included).
    QDir dir(folder.path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
    return 0;
}
