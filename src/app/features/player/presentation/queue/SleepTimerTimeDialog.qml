import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A 24-hour time of day: two wheels, hours and minutes.
AppDialog {
    id: root


    // A confirmed choice.
    signal chosen(int hour, int minute)

    function openAt(h: int, m: int) {
        hours.currentIndex = h
        minutes.currentIndex = m
        open()
    }

    objectName: "sleep-timer-time-dialog"
    title: L10n.text["sleepTimer.selectEndTimeTitle"]
    onAccepted: chosen(hours.currentIndex, minutes.currentIndex)

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "sleep-timer-time-cancel"
            Layout.bottomMargin: 12
            flat: true
            text: L10n.text["common.cancel"]
            Accessible.name: text
            onClicked: root.reject()
        }
        Button {
            objectName: "sleep-timer-time-ok"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            flat: true
            text: L10n.text["common.ok"]
            Accessible.name: text
            onClicked: root.accept()
        }
    }

    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        Tumbler {
            id: hours
            objectName: "sleep-timer-hours"
            model: 24
            visibleItemCount: 5
            Accessible.name: L10n.text["sleepTimer.hour"]
            delegate: Label {
                required property int index
                text: String(index).padStart(2, "0")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                opacity: 1.0 - Math.abs(Tumbler.displacement) / 3
                font.pixelSize: Theme.titleLarge
                Accessible.ignored: true
            }
        }
        Label {
            text: ":"
            color: Theme.text
            font.pixelSize: Theme.titleLarge
            Accessible.ignored: true
        }
        Tumbler {
            id: minutes
            objectName: "sleep-timer-minutes"
            model: 60
            visibleItemCount: 5
            Accessible.name: L10n.text["sleepTimer.minute"]
            delegate: Label {
                required property int index
                text: String(index).padStart(2, "0")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                opacity: 1.0 - Math.abs(Tumbler.displacement) / 3
                font.pixelSize: Theme.titleLarge
                Accessible.ignored: true
            }
        }
    }
}
