// What the XiaoAi bridge reports: a speaker of its list and its playback
// status, as JSON text. A reader returns a record or throws one of the app's
// own errors (a wrong type fails the whole read); a current track always has
// an id, and a speaker written back reads as the same speaker.

#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/output_devices/domain/xiaoai_records.h"

#include <QJsonDocument>

#include <optional>

using namespace velorune;

namespace {

QString jsonText(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// The record, or none when the reader throws one of the app's errors.
template<class Record>
std::optional<Record> readRecord(QByteArrayView text)
{
    try {
        return Record::fromJsonText(text);
    } catch (const AppException&) {
        return std::nullopt;
    }
}

void checkSpeaker(QByteArrayView text)
{
    const std::optional<XiaoAiDevice> device = readRecord<XiaoAiDevice>(text);
    if (!device)
        return;
    FUZZ_CHECK(!device->currentTrack || !device->currentTrack->id.isEmpty());
    const QJsonObject written = device->toJson();
    const QJsonObject again = XiaoAiDevice::fromJson(written).toJson();
    FUZZ_CHECK(again == written, QStringLiteral("%1 reads back as %2").arg(jsonText(written), jsonText(again)));
}

void checkStatus(QByteArrayView text)
{
    const std::optional<XiaoAiPlaybackStatus> status = readRecord<XiaoAiPlaybackStatus>(text);
    FUZZ_CHECK(!status || !status->currentTrack || !status->currentTrack->id.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    checkSpeaker(text);
    checkStatus(text);
    return 0;
}
