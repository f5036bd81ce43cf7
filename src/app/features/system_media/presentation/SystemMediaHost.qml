import QtQuick

// Keeps the system's now-playing controls alive while it is active. This
// platform has none, so it holds nothing.
Item {
    property bool active: false
    visible: false
}
