import QtQuick

// Wraps the navigation shell. On this platform it never intercepts: back keys
// and pop requests pass on untouched and nothing asks to leave the application.
Item {
    id: root

    default property alias content: container.data

    // Answers a pop request: false means "not handled here, let the router act".
    function handleBack() {
        return false
    }

    Item {
        id: container
        anchors.fill: parent
    }
}
