// The host's end of the desktop lyrics channel: every method's argument
// rules, the status word, the status and capability maps, against an overlay
// that records what it is asked.

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/desktop_lyrics_channel.h"
#include "host/lyrics_overlay.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>
#include <limits>

using namespace velorune::host;
using velorune::engine::EncodableList;
using velorune::engine::EncodableMap;
using velorune::engine::EncodableValue;
using velorune::engine::LocalBinaryMessenger;
using velorune::engine::MethodChannel;
using velorune::engine::MethodResponse;
using velorune::testing::awaitTask;

// Drives a real DesktopLyricsChannel from the application's side and checks both what comes back
// and what the overlay was told. A call leaves through a MethodChannel on one messenger, crosses
// to the joined messenger where the channel listens, reaches the recording overlay if its
// arguments pass, and returns as a map. The tests share no state: a test function builds its own
// Fixture, so a data row starts with an empty log and the state word at its initial value. The
// metatype declaration lets EncodableValue be stored in the data columns.
Q_DECLARE_METATYPE(velorune::engine::EncodableValue)

namespace {

// Writes down every call as text; answers as the test sets it.
class RecordingOverlay final : public LyricsOverlay {
public:
    // The log is borrowed, not owned, and must outlive the overlay. Keeping it outside lets a test
    // read what was recorded after the overlay itself has been destroyed.
    explicit RecordingOverlay(QStringList* log) : m_log(log) {}

    // The getters answer straight from the public fields, so a test changes what the channel sees
    // by assigning a field, without adding to the log.
    bool isRendererReady() const override { return ready; }
    bool isVisible() const override { return visible; }
    bool isLocked() const override { return locked; }
    QString lastError() const override { return error; }
    LyricsOverlaySupport support() const override { return supported; }

    // Numbers are written so that one string shows type and value: the colour as eight hex digits
    // padded with zeros, the alignment as its enum number, the flag as 0 or 1. An opacity of 0.35,
    // white, size 22, centred, without a reset gives configure(0.35,ffffffff,22,1,0).
    bool configure(double opacity, quint32 color, double fontSize, LyricsAlignment alignment, bool reset) override
    {
        return record(QStringLiteral("configure(%1,%2,%3,%4,%5)")
                          .arg(opacity)
                          .arg(color, 8, 16, QLatin1Char('0'))
                          .arg(fontSize)
                          .arg(int(alignment))
                          .arg(reset));
    }
    // Visibility follows the set result, so a show that is told to fail leaves the overlay
    // reported as hidden.
    bool show(const QString& text) override
    {
        visible = succeed;
        return record(QStringLiteral("show(%1)").arg(text));
    }
    // Visibility stays as it was: an update neither shows nor hides the overlay, which the state
    // word test depends on.
    bool update(const QString& text) override { return record(QStringLiteral("update(%1)").arg(text)); }
    // The two texts go in with a single arg call, so a marker inside the first is not filled by
    // the second. The later calls fill the lowest marker left, which is why their order must match
    // the format string, with %10 last.
    bool updateWordByWord(const WordByWordFrame& f) override
    {
        return record(QStringLiteral("word(%1|%2|%3|%4|%5|%6,%7,%8|%9|%10)")
                          .arg(f.text, f.secondaryText)
                          .arg(f.baseColor, 8, 16, QLatin1Char('0'))
                          .arg(f.wordColor, 8, 16, QLatin1Char('0'))
                          .arg(f.progress)
                          .arg(f.completedTextEnd)
                          .arg(f.activeTextStart)
                          .arg(f.activeTextEnd)
                          .arg(f.activeProgress)
                          .arg(f.leftToRightFill));
    }
    // The set result is dropped here, since hiding has no way to report failure.
    void hide() override
    {
        visible = false;
        record(QStringLiteral("hide"));
    }
    void destroyOverlay() override
    {
        visible = false;
        record(QStringLiteral("destroyOverlay"));
    }
    // The value is stored as well as logged, because the channel's reply takes isLocked from the
    // overlay.
    void setLocked(bool value) override
    {
        locked = value;
        record(QStringLiteral("setLocked(%1)").arg(value));
    }

    // The defaults describe a working overlay on X11 that is not yet shown. A test changes just
    // the field it is about.
    bool ready = true;
    bool visible = false;
    bool locked = false;
    // What the bool methods return. The call is logged either way, so a failing overlay can be
    // told from one that was never asked.
    bool succeed = true;
    // Serves two cases: the reason for a failed call, and the reason the renderer is not ready.
    QString error;
    LyricsOverlaySupport supported = lyricsOverlaySupportFor(QStringLiteral("xcb"));

private:
    // Appends before answering, so calls that are set to fail still appear in the log.
    bool record(const QString& call)
    {
        m_log->append(call);
        return succeed;
    }
    QStringList* m_log;
};

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries)
{
    EncodableMap out;
    for (const auto& [key, value] : entries)
        out.emplace(EncodableValue(key), value);
    return EncodableValue(out);
}

// A valid "configure", with one entry replaced (or removed when `value` is none and `remove`).
EncodableValue configure(const char* key = nullptr, const EncodableValue& value = {}, bool remove = false)
{
    // The C++ types are part of what is valid: opacity and font size are doubles, and the colour
    // is 64-bit because 0xFFFFFFFF does not fit a signed 32-bit integer.
    EncodableMap out;
    out.emplace(EncodableValue("backgroundOpacity"), 0.35);
    out.emplace(EncodableValue("textColor"), std::int64_t(0xFFFFFFFF));
    out.emplace(EncodableValue("fontSize"), 22.0);
    out.emplace(EncodableValue("textAlignment"), "center");
    out.emplace(EncodableValue("resetPosition"), false);
    if (key) {
        // The default has to go first, since emplace leaves an existing key untouched. Without the
        // erase a replacement would be silently ignored and the row would test the valid call.
        out.erase(EncodableValue(key));
        // Leaving the entry out and storing a null are different cases: a missing secondaryText is
        // accepted, a null one is refused.
        if (!remove)
            out.emplace(EncodableValue(key), value);
    }
    return EncodableValue(out);
}

// A valid "updateWordByWord" frame, changed by the same key, value and remove rules as configure.
// Its indexes 1, 1 and 2 satisfy completed end <= active start <= active end, so changing one of
// them can break the order.
EncodableValue wordFrame(const char* key = nullptr, const EncodableValue& value = {}, bool remove = false)
{
    EncodableMap out;
    out.emplace(EncodableValue("text"), "晚风轻拂");
    out.emplace(EncodableValue("secondaryText"), "evening");
    out.emplace(EncodableValue("baseColor"), std::int64_t(0xFFFFFFFF));
    out.emplace(EncodableValue("wordColor"), std::int64_t(0xFF4FC3F7));
    out.emplace(EncodableValue("progress"), 0.25);
    out.emplace(EncodableValue("completedTextEnd"), 1);
    out.emplace(EncodableValue("activeTextStart"), 1);
    out.emplace(EncodableValue("activeTextEnd"), 2);
    out.emplace(EncodableValue("activeProgress"), 0.5);
    out.emplace(EncodableValue("leftToRightFill"), false);
    if (key) {
        out.erase(EncodableValue(key));
        if (!remove)
            out.emplace(EncodableValue(key), value);
    }
    return EncodableValue(out);
}

// What the recording overlay writes for an unchanged configure(): alignment 1 is center and the
// last 0 is resetPosition false.
const QString kConfigured = QStringLiteral("configure(0.35,ffffffff,22,1,0)");
// The record of an unchanged wordFrame(). The group 1,1,2 holds the completed end, active start
// and active end, and the final 0 is leftToRightFill false.
const QString kWordCall = QStringLiteral("word(晚风轻拂|evening|ffffffff|ff4fc3f7|0.25|1,1,2|0.5|0)");
// The channel's replies word for word. A configure call is refused with a message for the argument
// at fault, while a bad word frame gets the same message whichever entry is wrong.
const QString kBadOpacity = QStringLiteral("The backgroundOpacity argument must be between 0 and 1.");
const QString kBadColor = QStringLiteral("The textColor argument must be a valid ARGB value.");
const QString kBadFontSize = QStringLiteral("The fontSize argument must be between 14 and 36.");
const QString kBadAlignment = QStringLiteral("The textAlignment argument must be left, center, right, or split.");
const QString kBadReset = QStringLiteral("The resetPosition argument is missing or invalid.");
const QString kBadText = QStringLiteral("The lyrics text argument is missing or invalid.");
const QString kBadFrame = QStringLiteral("The word-by-word lyrics arguments are invalid.");

struct Ends {
    LocalBinaryMessenger host;
    LocalBinaryMessenger app;
    // Joining in the constructor means the two ends are connected before a Fixture builds anything
    // on top of them.
    Ends() { LocalBinaryMessenger::join(host, app); }
};

// A channel over a recording overlay, and the application's end.
struct Fixture {
    // Member order matters here. The messengers come first because both channel ends hold their
    // addresses, and the log comes before the channel because destroying the channel still records
    // a call. Destruction runs in reverse, so both outlive their users.
    Ends ends;
    QStringList calls;
    // Borrowed from the channel, which owns the overlay; the pointer dangles once the channel is
    // reset.
    RecordingOverlay* overlay;
    std::unique_ptr<DesktopLyricsChannel> channel;
    MethodChannel app{&ends.app, DesktopLyricsChannel::kChannelName};

    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
    Fixture()
    {
        auto owned = std::make_unique<RecordingOverlay>(&calls);
        overlay = owned.get();
        channel = std::make_unique<DesktopLyricsChannel>(&ends.host, std::move(owned));
    }

    // Invokes the method and waits for the reply. An error, a missing handler or a value that is
    // not a map becomes a warning and an empty map, which the helpers below turn into "<missing>"
    // and -1, so the test fails on a comparison instead of dereferencing null.
    EncodableMap call(const QString& method, const EncodableValue& arguments = {})
    {
        auto pending = app.invoke(method, arguments);
        const MethodResponse response = awaitTask(pending);
        if (!response.isSuccess() || !response.value.get<EncodableMap>()) {
            qWarning("%s: not a map reply", qPrintable(method));
            return {};
        }
        return *response.value.get<EncodableMap>();
    }
};

// An absent key and a value that is not a string both give "<missing>", which keeps them apart
// from a real empty string.
QString text(const EncodableMap& reply, const char* key)
{
    const auto found = reply.find(EncodableValue(key));
    const QString* value = found == reply.end() ? nullptr : found->second.get<QString>();
    return value ? *value : QStringLiteral("<missing>");
}

// Returns an int rather than a bool so that a missing or wrongly typed entry, -1, matches neither
// false, 0, nor true, 1.
int flag(const EncodableMap& reply, const char* key)
{
    const auto found = reply.find(EncodableValue(key));
    const bool* value = found == reply.end() ? nullptr : found->second.get<bool>();
    return value ? int(*value) : -1;
}

} // namespace

class DesktopLyricsChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row is one call on a new channel. The last column is the exact record expected from the
    // overlay; an empty one means the overlay must not be asked to do anything, which holds for
    // refused arguments and for the two queries.
    void methods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("call");

        // Stands for a call without arguments and, inside a map, for a null value.
        const EncodableValue none;
        // No earlier call has set the state word, so this row also pins its initial value,
        // permissionGranted.
        QTest::newRow("getStatus") << "getStatus" << none << "permissionGranted" << "Desktop lyrics overlay is ready."
                                   << QString();
        QTest::newRow("requestPermission") << "requestPermission" << none << "permissionGranted"
                                           << "The desktop lyrics overlay does not require permission." << QString();

        const QString configured = QStringLiteral("Desktop lyrics configuration was updated.");
        QTest::newRow("configure") << "configure" << configure() << "updated" << configured << kConfigured;
        // Both ends of the range are accepted: 36.0 here and 14.0 in the next row.
        QTest::newRow("font size 36.0") << "configure" << configure("fontSize", 36.0) << "updated" << configured
                                        << "configure(0.35,ffffffff,36,1,0)";
        QTest::newRow("font size 14.0") << "configure" << configure("fontSize", 14.0) << "updated" << configured
                                        << "configure(0.35,ffffffff,14,1,0)";
        // 22 lies within the range but is an integer; the size has to arrive as a double.
        QTest::newRow("font size as an integer") << "configure" << configure("fontSize", 22) << "error"
                                                 << kBadFontSize << QString();
        QTest::newRow("font size 36.5") << "configure" << configure("fontSize", 36.5) << "error" << kBadFontSize
                                        << QString();
        QTest::newRow("font size 13.9") << "configure" << configure("fontSize", 13.9) << "error" << kBadFontSize
                                        << QString();
        QTest::newRow("font size infinite")
            << "configure" << configure("fontSize", std::numeric_limits<double>::infinity()) << "error"
            << kBadFontSize << QString();
        // The third argument removes the key, so the null passed for the value is never used.
        QTest::newRow("opacity missing") << "configure" << configure("backgroundOpacity", none, true) << "error"
                                         << kBadOpacity << QString();
        // Refused for its type, not its size: 1 is within the range but is not a double.
        QTest::newRow("opacity 1 as an integer") << "configure" << configure("backgroundOpacity", 1) << "error"
                                                 << kBadOpacity << QString();
        // NaN compares false with everything, so a check of the form "below 0 or above 1" would
        // let it through. The row requires it to be refused.
        QTest::newRow("opacity not a number")
            << "configure" << configure("backgroundOpacity", std::numeric_limits<double>::quiet_NaN()) << "error"
            << kBadOpacity << QString();
        QTest::newRow("opacity 1.01") << "configure" << configure("backgroundOpacity", 1.01) << "error"
                                      << kBadOpacity << QString();
        // The lower bound itself is accepted, and 0.0 is recorded as plain 0.
        QTest::newRow("opacity 0 and 1 are in") << "configure" << configure("backgroundOpacity", 0.0) << "updated"
                                                << configured << "configure(0,ffffffff,22,1,0)";
        // Arguments of the wrong shape get the same reply as a map without an opacity, rather than
        // a message of their own.
        QTest::newRow("arguments not a map") << "configure" << EncodableValue("x") << "error" << kBadOpacity
                                             << QString();
        // 0x7F00FF00 fits a signed 32-bit integer, so it travels as one. Colours must be accepted
        // in both integer widths, not just the 64-bit form the default uses.
        QTest::newRow("colour as a 32-bit integer") << "configure" << configure("textColor", 0x7F00FF00) << "updated"
                                                    << configured << "configure(0.35,7f00ff00,22,1,0)";
        // Cast to 32 unsigned bits, -1 would become ffffffff, a valid opaque white. It must be
        // refused before such a cast, in either width.
        QTest::newRow("colour -1") << "configure" << configure("textColor", -1) << "error" << kBadColor << QString();
        QTest::newRow("colour -1 in 64 bits") << "configure" << configure("textColor", std::int64_t(-1)) << "error"
                                              << kBadColor << QString();
        // One above 0xFFFFFFFF. Cut to 32 bits it would turn into 0, so the range has to be
        // checked on the 64-bit value.
        QTest::newRow("colour above 32 bits") << "configure"
                                              << configure("textColor", std::int64_t(0x100000000)) << "error"
                                              << kBadColor << QString();
        QTest::newRow("colour as a double") << "configure" << configure("textColor", 255.0) << "error" << kBadColor
                                            << QString();
        // Split is recorded as 3, so the numbers of the LyricsAlignment values are fixed by these
        // rows.
        QTest::newRow("alignment split") << "configure" << configure("textAlignment", "split") << "updated"
                                         << configured << "configure(0.35,ffffffff,22,3,0)";
        // The names are matched with case: "Left" is not "left".
        QTest::newRow("alignment in another case") << "configure" << configure("textAlignment", "Left") << "error"
                                                   << kBadAlignment << QString();
        QTest::newRow("alignment missing") << "configure" << configure("textAlignment", none, true) << "error"
                                           << kBadAlignment << QString();
        QTest::newRow("reset position") << "configure" << configure("resetPosition", true) << "updated"
                                        << configured << "configure(0.35,ffffffff,22,1,1)";
        QTest::newRow("reset position as text") << "configure" << configure("resetPosition", "true") << "error"
                                                << kBadReset << QString();

        QTest::newRow("show") << "show" << map({{"text", "晚风"}}) << "visible" << "Lyrics overlay shown."
                              << "show(晚风)";
        // Empty text is valid and still shows the overlay; it is a missing or non-string text that
        // is refused.
        QTest::newRow("show an empty text") << "show" << map({{"text", ""}}) << "visible" << "Lyrics overlay shown."
                                            << "show()";
        QTest::newRow("show without text") << "show" << map({}) << "error" << kBadText << QString();
        QTest::newRow("show a number") << "show" << map({{"text", 5}}) << "error" << kBadText << QString();
        // The line break must reach the overlay unchanged.
        QTest::newRow("update") << "update" << map({{"text", "a\nb"}}) << "updated" << "Lyrics overlay updated."
                                << "update(a\nb)";
        QTest::newRow("update with null text") << "update" << map({{"text", none}}) << "error" << kBadText
                                               << QString();

        const QString wordDone = QStringLiteral("Desktop lyrics word progress was updated.");
        QTest::newRow("word by word") << "updateWordByWord" << wordFrame() << "updated" << wordDone << kWordCall;
        // Secondary text may be left out and then arrives as an empty string, seen as the two bars
        // side by side in the record.
        QTest::newRow("word by word without secondary text")
            << "updateWordByWord" << wordFrame("secondaryText", none, true) << "updated" << wordDone
            << "word(晚风轻拂||ffffffff|ff4fc3f7|0.25|1,1,2|0.5|0)";
        // Indexes are accepted as 64-bit integers too, and the record is the same as for the
        // 32-bit default.
        QTest::newRow("64-bit indexes") << "updateWordByWord" << wordFrame("activeTextEnd", std::int64_t(2))
                                        << "updated" << wordDone << kWordCall;
        // 7 is past the active start of 1, which breaks the order of the indexes.
        QTest::newRow("completed after the active start")
            << "updateWordByWord" << wordFrame("completedTextEnd", 7) << "error" << kBadFrame << QString();
        // The end, 0, falls before the default start of 1.
        QTest::newRow("active end before its start")
            << "updateWordByWord" << wordFrame("activeTextEnd", 0) << "error" << kBadFrame << QString();
        // Unlike a missing entry, a null one is refused: if the key is there, it must hold a
        // string.
        QTest::newRow("secondary text null") << "updateWordByWord" << wordFrame("secondaryText", none) << "error"
                                             << kBadFrame << QString();
        QTest::newRow("progress 1.5") << "updateWordByWord" << wordFrame("progress", 1.5) << "error" << kBadFrame
                                      << QString();
        QTest::newRow("active progress as an integer")
            << "updateWordByWord" << wordFrame("activeProgress", 1) << "error" << kBadFrame << QString();
        QTest::newRow("an index below zero") << "updateWordByWord" << wordFrame("completedTextEnd", -1) << "error"
                                             << kBadFrame << QString();
        // 2147483648 is one more than the largest signed 32-bit integer, so a plain cast to int
        // would not keep its value.
        QTest::newRow("an index beyond 31 bits")
            << "updateWordByWord" << wordFrame("activeTextEnd", std::int64_t(2147483648)) << "error" << kBadFrame
            << QString();
        QTest::newRow("word colour -1") << "updateWordByWord" << wordFrame("wordColor", -1) << "error" << kBadFrame
                                        << QString();
        QTest::newRow("fill direction missing") << "updateWordByWord" << wordFrame("leftToRightFill", none, true)
                                                << "error" << kBadFrame << QString();
        QTest::newRow("text missing") << "updateWordByWord" << wordFrame("text", none, true) << "error" << kBadFrame
                                      << QString();

        // Nothing has been shown yet, but the request is still passed on to the overlay.
        QTest::newRow("hide") << "hide" << none << "hidden" << "Lyrics overlay hidden." << "hide";
        QTest::newRow("dispose") << "dispose" << none << "disposed" << "Lyrics overlay resources released."
                                 << "destroyOverlay";
        // The state is the initial word, not one set by locking: a successful lock leaves the word
        // as it was.
        QTest::newRow("lock") << "setLocked" << map({{"locked", true}}) << "permissionGranted"
                              << "Lyrics overlay locked with click-through enabled." << "setLocked(1)";
        QTest::newRow("unlock") << "setLocked" << map({{"locked", false}}) << "permissionGranted"
                                << "Lyrics overlay unlocked and draggable." << "setLocked(0)";
        // The flag must be a bool; the integer 1 is not taken as true.
        QTest::newRow("lock without a flag") << "setLocked" << map({{"locked", 1}}) << "error"
                                             << "The locked argument is missing or invalid." << QString();
    }

    void methods()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(QString, call);
        Fixture f;
        const EncodableMap reply = f.call(method, arguments);
        QCOMPARE(text(reply, "platform"), QStringLiteral("linux"));
        QCOMPARE(text(reply, "state"), state);
        QCOMPARE(text(reply, "message"), message);
        // Holds for the error rows as well: the entry reflects whether the renderer is ready, not
        // whether the call succeeded.
        QCOMPARE(flag(reply, "canDrawOverlays"), 1);
        // With one call per fixture, a visible overlay and the state word "visible" go together.
        // Over several calls they part, as the state word test shows.
        QCOMPARE(flag(reply, "isVisible"), int(state == QLatin1String("visible")));
        QCOMPARE(flag(reply, "isLocked"), int(call == QLatin1String("setLocked(1)")));
        // Exactly the six entries checked above, so adding one to the status map means changing
        // this count.
        QCOMPARE(reply.size(), size_t(6));
        // A refused call leaves the overlay alone.
        QCOMPARE(f.calls, call.isEmpty() ? QStringList() : QStringList{call});
    }

    void unknownMethodsAreNotImplemented()
    {
        Fixture f;
        auto pending = f.app.invoke(QStringLiteral("setPosition"), map({{"x", 1}}));
        const MethodResponse response = awaitTask(pending);
        QVERIFY(response.isNotImplemented());
        // Tells a refusal by the channel from silence: a handler was there and answered that it
        // does not know the method.
        QVERIFY(!response.noHandler);
    }

    // Runs one channel through a series of calls, since the word depends on what came before.
    // Show, update, configure, hide and requestPermission replace it; getStatus and a successful
    // setLocked report the old one.
    void theStateWordRecordsTheLastReply()
    {
        Fixture f;
        QCOMPARE(text(f.call("show", map({{"text", "a"}})), "state"), QStringLiteral("visible"));
        // Still on screen, though the word says otherwise.
        const EncodableMap updated = f.call("update", map({{"text", "b"}}));
        QCOMPARE(text(updated, "state"), QStringLiteral("updated"));
        QCOMPARE(flag(updated, "isVisible"), 1);
        // 99 is above the limit of 36, so this call puts the word at error for the steps that
        // follow.
        QCOMPARE(text(f.call("configure", configure("fontSize", 99.0)), "state"), QStringLiteral("error"));
        // Neither a status check nor a lock clears the error.
        QCOMPARE(text(f.call("getStatus"), "state"), QStringLiteral("error"));
        // The lock itself succeeds, as isLocked shows, while the word still speaks of the earlier
        // refusal.
        const EncodableMap locked = f.call("setLocked", map({{"locked", true}}));
        QCOMPARE(text(locked, "state"), QStringLiteral("error"));
        QCOMPARE(flag(locked, "isLocked"), 1);
        QCOMPARE(text(f.call("hide"), "state"), QStringLiteral("hidden"));
        QCOMPARE(text(f.call("requestPermission"), "state"), QStringLiteral("permissionGranted"));
    }

    void overlayFailuresCarryTheOverlaysReason_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("show") << "show" << map({{"text", "a"}}) << "The lyrics overlay window could not be created."
                              << "The lyrics overlay window could not be created.";
        QTest::newRow("update") << "update" << map({{"text", "a"}}) << "x failed" << "x failed";
        QTest::newRow("configure") << "configure" << configure() << "The lyrics overlay configuration is invalid."
                                   << "The lyrics overlay configuration is invalid.";
        // With no reason from the overlay, the channel supplies a general message rather than an
        // empty one.
        QTest::newRow("word by word, no reason") << "updateWordByWord" << wordFrame() << ""
                                                 << "Unknown desktop lyrics overlay error.";
    }

    // The arguments are valid, so the call gets as far as the overlay, and it is the overlay's
    // false that makes the reply an error.
    void overlayFailuresCarryTheOverlaysReason()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QString, error);
        Fixture f;
        f.overlay->succeed = false;
        f.overlay->error = error;
        const EncodableMap reply = f.call(method, arguments);
        QCOMPARE(text(reply, "state"), QStringLiteral("error"));
        QFETCH(QString, message);
        QCOMPARE(text(reply, "message"), message);
        QCOMPARE(flag(reply, "isVisible"), 0);
    }

    // The first two columns go into lyricsOverlaySupportFor; the others are the support expected
    // from it.
    void capability_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("compositing");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("clickThrough");
        QTest::addColumn<bool>("drag");
        QTest::newRow("X11") << "xcb" << true << true << true << true << true;
        // Translucent windows are drawn on black there.
        QTest::newRow("X11 without a compositing manager") << "xcb" << false << true << false << true << true;
        // Differs from X11 with compositing in one point: the window cannot be kept on top.
        QTest::newRow("Wayland") << "wayland" << true << false << true << true << true;
        QTest::newRow("no desktop") << "offscreen" << true << false << false << false << false;
    }

    void capability()
    {
        QFETCH(QString, platform);
        QFETCH(bool, compositing);
        QFETCH(bool, onTop);
        QFETCH(bool, transparent);
        QFETCH(bool, clickThrough);
        QFETCH(bool, drag);
        Fixture f;
        // Set after the channel was built, so the channel has to ask the overlay when the call
        // arrives and not keep an earlier answer.
        f.overlay->supported = lyricsOverlaySupportFor(platform, compositing);
        f.overlay->locked = true;
        const EncodableMap reply = f.call("getCapability");
        // The capability map has nine entries and, unlike the status map, carries neither state
        // nor message.
        QCOMPARE(reply.size(), size_t(9));
        QCOMPARE(text(reply, "platform"), QStringLiteral("linux"));
        QCOMPARE(flag(reply, "supportsSystemOverlay"), int(onTop));
        QCOMPARE(flag(reply, "supportsTransparentWindow"), int(transparent));
        QCOMPARE(flag(reply, "supportsClickThrough"), int(clickThrough));
        // There is no column for this one: locking the position is expected exactly where
        // click-through is.
        QCOMPARE(flag(reply, "supportsLockPosition"), int(clickThrough));
        QCOMPARE(flag(reply, "supportsDrag"), int(drag));
        QCOMPARE(flag(reply, "requiresRuntimePermission"), 0);
        QCOMPARE(flag(reply, "isLocked"), 1);
        QCOMPARE(text(reply, "notes"), f.overlay->supported.notes);
        QVERIFY(!text(reply, "notes").isEmpty());
        // The match is case-sensitive, so a note containing "Window" with a capital would fail
        // too, while "window" passes.
        QVERIFY(!text(reply, "notes").contains(QLatin1String("Win")));
        // The capability leaves the state word alone.
        QCOMPARE(text(f.call("getStatus"), "state"), QStringLiteral("permissionGranted"));
    }

    void aRendererThatIsNotReadySaysWhy()
    {
        Fixture f;
        // The support stays at its X11 default, so the zeros below come from the renderer not
        // being ready.
        f.overlay->ready = false;
        f.overlay->error = QStringLiteral("The native lyrics renderer is unavailable.");
        const EncodableMap capability = f.call("getCapability");
        for (const char* key : {"supportsSystemOverlay", "supportsTransparentWindow", "supportsClickThrough",
                                "supportsLockPosition", "supportsDrag"})
            QCOMPARE(flag(capability, key), 0);
        QCOMPARE(text(capability, "notes"), f.overlay->error);
        const EncodableMap status = f.call("getStatus");
        QCOMPARE(flag(status, "canDrawOverlays"), 0);
        QCOMPARE(text(status, "message"), f.overlay->error);
        // Asking for the status puts the reason in the message but does not turn the word into
        // error; requestPermission, below, does.
        QCOMPARE(text(status, "state"), QStringLiteral("permissionGranted"));
        const EncodableMap permission = f.call("requestPermission");
        QCOMPARE(text(permission, "state"), QStringLiteral("error"));
        QCOMPARE(text(permission, "message"), f.overlay->error);
    }

    void textThatIsNotUtf8NeverReachesTheOverlay()
    {
        // The codec refuses the whole call: an error reply, the overlay untouched.
        Fixture f;
        // Written byte by byte because encoding a QString would not produce this malformed
        // sequence. The texts have their byte count in front: 4 for "show", 4 for "text" and 2 for
        // the last.
        QByteArray call;
        call.append(char(7)).append(char(4)).append("show");
        call.append(char(13)).append(char(1));
        call.append(char(7)).append(char(4)).append("text");
        // C3 opens a two-byte UTF-8 sequence and needs a byte from 80 to BF after it; 28 is not
        // one. The length is passed explicitly.
        call.append(char(7)).append(char(2)).append("\xC3\x28", 2);
        bool answered = false;
        QByteArray answer;
        // The callback writes to locals by reference, and the wait below keeps them alive while
        // events are processed.
        f.ends.app.send(DesktopLyricsChannel::kChannelName, call, [&](std::optional<QByteArray> reply) {
            answered = true;
            // An absent reply becomes an empty array, which the check below rejects, so silence
            // does not pass for an error reply.
            answer = reply.value_or(QByteArray());
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
        // Has to come before at(0), which requires at least one byte.
        QVERIFY(!answer.isEmpty());
        QCOMPARE(answer.at(0), char(1));
        QVERIFY(f.calls.isEmpty());
    }

    void goingAwayTakesTheWindowAndTheHandler()
    {
        Fixture f;
        f.call("show", map({{"text", "a"}}));
        // Drops the show call, so that what is left in the log comes from the destruction alone.
        f.calls.clear();
        // From here on f.overlay dangles; the log is still valid because the fixture owns it.
        f.channel.reset();
        QCOMPARE(f.calls, QStringList{QStringLiteral("destroyOverlay")});
        auto pending = f.app.invoke(QStringLiteral("getStatus"));
        const MethodResponse response = awaitTask(pending);
        // The opposite of the unknown method case: the channel has removed its handler, so nobody
        // answers.
        QVERIFY(response.noHandler);
    }
};

#include "desktop_lyrics_channel_test.moc"
VELORUNE_TEST_CLASS(DesktopLyricsChannelTest)
