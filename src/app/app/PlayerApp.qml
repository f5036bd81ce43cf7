import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The root view: the themed application around the router, for the whole
// life of the application.
Item {
    id: root

    // The window's clear colour is the background: a rectangle of the same
    // colour over it cost a fill of the whole window at every frame.
    Binding {
        target: root.Window.window
        property: "color"
        value: Theme.scaffold
        when: root.Window.window !== null
    }

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.primary: Theme.primary
    Material.background: Theme.scaffold
    Material.foreground: Theme.text

    PlayerAppModel {
        id: appModel
    }

    Binding { target: Theme; property: "dark"; value: appModel.darkTheme }
    Binding { target: Theme; property: "compact"; value: appModel.compactUi }

    // What the Tab key reaches scrolls into sight, on every page.
    FocusInView {}
    // A popup closed gives the focus back to the control that opened it.
    FocusReturn {}
    // A combo box's list keeps no entries while closed (a page with one
    // whose list had been open crashed as it went).
    ComboListRelease {}
    // What the keyboard focused shows a ring, on every page and popup: the
    // primary colour between two lines of the page's own, so that it shows
    // on a picture or a coloured card too.
    FocusIndicator {
        FocusRing {
            anchors.fill: parent
            radius: 4
        }
    }

    // Keeps the system media controls alive while somebody is signed in.
    SystemMediaHost {
        active: appModel.signedIn
    }

    // The main window has no system caption: the application draws its own.
    WindowTitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }

    RouterView {
        id: routerView
        objectName: "router-view"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        router: App.router
    }

    MessageBar {
        id: messages
        objectName: "app-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 10
    }

    Connections {
        target: App
        function onMessageRequested(text, milliseconds) {
            messages.show(text, milliseconds)
        }
    }
}
