import QtQuick
import QtQuick.Controls
import Velorune

// A choice of one in a `ChoiceMenu`: checked while it is the one made
// (`current`, which the page holds); a press tells `chosen` and closes the
// menu.
RadioDelegate {
    id: choice

    property ChoiceMenu choiceMenu: null
    property bool current: false

    signal chosen()

    width: choiceMenu ? choiceMenu.availableWidth : implicitWidth
    focusPolicy: Qt.StrongFocus
    // The page says which one is made.
    autoExclusive: false
    checked: choice.current
    Accessible.name: text
    Keys.onUpPressed: if (choice.choiceMenu) choice.choiceMenu.step(choice, -1)
    Keys.onDownPressed: if (choice.choiceMenu) choice.choiceMenu.step(choice, 1)
    onClicked: {
        choice.checked = Qt.binding(() => choice.current)
        choice.chosen()
        if (choice.choiceMenu)
            choice.choiceMenu.close()
    }
    contentItem: Label {
        rightPadding: choice.indicator ? choice.indicator.width + choice.spacing : 0
        text: choice.text
        textFormat: Text.PlainText
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
    }
}
