import QtQuick
import Velorune

// The focus of a row of a list (a stop of the Tab chain): a ring shows it,
// and the list scrolls to bring the row into sight (Tab would otherwise
// walk into rows below the fold). The ring lies on the row's own edge: a
// list clips at its rows' sides, and a ring outside them showed as two
// lines only. The row's list keeps the focus on the row's entry and moves
// it through its entries in order (`RowFocus`).
FocusFrame {
    id: root

    readonly property Item row: parent
    // A card's corners, where the row is one.
    readonly property Rectangle card: row as Rectangle

    anchors.margins: 0
    radius: card ? card.radius : 0

    Component.onCompleted: {
        const view = root.row ? root.row.ListView.view : null;
        if (view)
            view.RowFocus.enabled = true;
    }

    Connections {
        target: root.row
        function onActiveFocusChanged() {
            const view = root.row.ListView.view;
            if (!root.row.activeFocus || !view)
                return;
            const top = view.contentY;
            const bottom = view.contentY + view.height;
            if (root.row.y < top)
                view.contentY = root.row.y;
            else if (root.row.y + root.row.height > bottom)
                view.contentY = root.row.y + root.row.height - view.height;
        }
    }
}
