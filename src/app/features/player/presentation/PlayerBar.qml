import QtQuick
import Velorune

// The music mini player under detail pages. It shows nothing while no track
// is current, which is always the case until playback is built.
Item {
    id: root

    // The router location it is shown at; nothing on the player pages.
    property string location: ""
    readonly property bool hasCurrentTrack: false
    readonly property bool shown: hasCurrentTrack && location !== "/player"
                                  && !location.startsWith("/player/lyrics/")

    implicitHeight: shown ? 64 : 0
    visible: shown
}
