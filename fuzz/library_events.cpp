// The library event stream: bytes in chunks whose sizes the input's first
// byte picks, through the line reader and the parser. It gives only the two
// known event names or throws FormatError (malformed UTF-8, an overlong line
// or event), and the chunk size never changes the events.

#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/management/data/library_event_stream.h"

using namespace velorune;

namespace {

std::optional<QList<LibraryEvent>> eventsOf(const QByteArray& body, qsizetype chunk)
{
    try {
        return parseLibraryServerSentEvents(body, chunk);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    const qsizetype chunk = qsizetype(input.selector % 16) + 1;
    const std::optional<QList<LibraryEvent>> split = eventsOf(input.rest, chunk);
    const std::optional<QList<LibraryEvent>> whole = eventsOf(input.rest, 0);
    FUZZ_CHECK(split.has_value() == whole.has_value(), QStringLiteral("the chunk size decided the failure"));
    if (!split)
        return 0;
    FUZZ_CHECK(*split == *whole, QStringLiteral("the chunk size changed the events"));
    for (const LibraryEvent& event : *split)
        FUZZ_CHECK(event.name == QLatin1String(libraryUpdatedEvent) || event.name == QLatin1String(bookProgressUpdatedEvent),
                   event.name);
    return 0;
}
