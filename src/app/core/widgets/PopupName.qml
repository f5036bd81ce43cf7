import QtQuick

// Names a popup (a menu, a sheet) for screen readers, declared inside it.
// Qt 6.4 gives a popup no name of its own (a menu shows no title, a sheet
// its title as a text of its own): the item that draws the popup takes it.
QtObject {
    id: root

    // The popup named.
    property var popup: null
    property string name: ""

    readonly property Binding naming: Binding {
        target: root.popup && root.popup.contentItem ? root.popup.contentItem.parent : null
        property: "Accessible.name"
        value: root.name
    }
}
