// The book list answer read straight from its bytes beside the general
// reader: where the direct reader gives books, the general reader reads the
// same answer without an error and gives the same books.

#include "fuzz_support.h"

#include "core/network/http/http_response.h"
#include "core/util/errors.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/data/audiobook_book_list_reader.h"
#include "features/audiobooks/domain/audiobook_records.h"

#include <cstdint>

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<AudiobookSummary>> direct = readAudiobookBookListDirectly(body);
    if (!direct)
        return 0;
    try {
        const HttpResponseData decoded =
            decodeResponseBody(body, QStringLiteral("application/json"), HttpResponseType::json);
        const QJsonValue* json = std::get_if<QJsonValue>(&decoded);
        const QJsonObject map = audiobookMapBody(json ? *json : QJsonValue(QJsonValue::Undefined));
        const QList<AudiobookSummary> general =
            readAudiobookRecords<AudiobookSummary>(map.value(QStringLiteral("books")), u"books");
        FUZZ_CHECK(general == *direct, QStringLiteral("the direct reader gave other books"));
    } catch (const AppException& error) {
        FUZZ_CHECK(false, QStringLiteral("the direct reader read an answer the general one rejects: ") + error.message());
    }
    return 0;
}
