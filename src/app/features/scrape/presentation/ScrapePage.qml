pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The metadata scraping workbench of one track: it searches at once (with
// the track's saved metadata), the terms can be edited and searched again,
// and the chosen candidate's fields are applied to the track. From 980
// logical pixels on, the list and the candidate's details stand side by side.
PageFrame {
    id: page

    property var route: ({})

    readonly property bool desktop: width >= 980

    objectName: "scrape-page"
    title: L10n.text["scrape.title"]

    actions: ToolButton {
        objectName: "scrape-refresh"
        icon.source: Theme.icon("refresh")
        enabled: !scrape.busy
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: L10n.text["scrape.searchAgain"]
        Accessible.name: ToolTip.text
        onClicked: scrape.searchAgain()
    }

    ScrapePageModel {
        id: scrape
        trackId: page.route && page.route.pathParameters && page.route.pathParameters.trackId
                 ? String(page.route.pathParameters.trackId) : ""
        initialTrack: page.route ? page.route.extra : undefined
    }

    Connections {
        target: scrape
        function onMessageRequested(text) {
            messages.show(text, 4000)
        }
    }

    component Card: Rectangle {
        radius: 18
        color: Theme.card
        border.color: Theme.outline
        border.width: 1
    }

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.labelMedium
        Accessible.name: text
    }

    component Heading: HeadingText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.Bold
    }

    component Chip: Rectangle {
        id: chip
        property string text: ""
        implicitWidth: chipLabel.implicitWidth + 20
        implicitHeight: chipLabel.implicitHeight + 10
        radius: height / 2
        color: Theme.secondaryContainer
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        Label {
            id: chipLabel
            anchors.centerIn: parent
            text: chip.text
            textFormat: Text.PlainText
            color: Theme.textOnSecondaryContainer
            font.pixelSize: Theme.labelMedium
            Accessible.ignored: true
        }
    }

    component TrackSummaryCard: Card {
        implicitHeight: summary.implicitHeight + 32

        ColumnLayout {
            id: summary
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 6

            RowLayout {
                spacing: 8
                AppIcon {
                    name: "music-note"
                    size: 20
                    color: Theme.primary
                }
                Caption {
                    text: L10n.text["scrape.currentTrack"]
                }
            }

            Label {
                objectName: "scrape-summary-title"
                Layout.fillWidth: true
                text: scrape.hasTrack ? scrape.trackTitle : L10n.text["scrape.trackUnavailable"]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
                Accessible.name: text
            }

            Label {
                objectName: "scrape-summary-artist"
                Layout.fillWidth: true
                visible: scrape.hasTrack
                text: scrape.trackArtist
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                Accessible.name: text
            }

            Label {
                objectName: "scrape-summary-album"
                Layout.fillWidth: true
                visible: scrape.hasTrack && scrape.trackAlbum.length > 0
                text: scrape.trackAlbum
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                Accessible.name: text
            }

            Flow {
                Layout.fillWidth: true
                visible: scrape.hasTrack && scrape.trackGenres.length > 0
                spacing: 6
                Repeater {
                    model: scrape.trackGenres
                    delegate: Chip {
                        required property string modelData
                        text: modelData
                    }
                }
            }

            TextEdit {
                objectName: "scrape-summary-id"
                Layout.fillWidth: true
                visible: !scrape.hasTrack
                text: scrape.trackId
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.text
                selectionColor: Theme.primary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    component SearchForm: Card {
        id: form
        readonly property bool wide: width >= 640
        implicitHeight: formColumn.implicitHeight + 32
        // Its search with the edited details is read within the form, apart
        // from the header's search as it was.
        Accessible.role: Accessible.Grouping
        Accessible.name: L10n.text["scrape.searchDetails"]

        ColumnLayout {
            id: formColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            // Wide, the buttons stand beside the heading: a row less before
            // the candidates, which a small window showed below its fold.
            GridLayout {
                Layout.fillWidth: true
                columns: form.wide ? 2 : 1
                columnSpacing: 10
                rowSpacing: 10

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Heading {
                        text: L10n.text["scrape.searchDetails"]
                    }

                    Caption {
                        text: L10n.text["scrape.searchDetailsHint"]
                    }
                }

                Row {
                    Layout.alignment: form.wide ? Qt.AlignRight | Qt.AlignVCenter : Qt.AlignLeft
                    spacing: 8

                    TextButton {
                        objectName: "scrape-reset"
                        enabled: !scrape.busy
                        text: L10n.text["scrape.reset"]
                        icon.source: Theme.icon("undo")
                        onClicked: scrape.resetFields()
                    }

                    FilledButton {
                        objectName: "scrape-search-button"
                        enabled: !scrape.busy
                        busy: scrape.busy
                        text: L10n.text["scrape.searchAgain"]
                        icon.source: scrape.busy ? "" : Theme.icon("search")
                        onClicked: scrape.searchWithEditedDetails()
                    }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: form.wide ? 3 : 1
                columnSpacing: 10
                rowSpacing: 10

                TextField {
                    id: titleField
                    objectName: "scrape-search-title"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    enabled: !scrape.busy
                    text: scrape.searchTitle
                    placeholderText: L10n.text["scrape.field.title"]
                    Accessible.name: placeholderText
                    onTextEdited: scrape.searchTitle = text
                    onAccepted: artistField.forceActiveFocus()
                }

                TextField {
                    id: artistField
                    objectName: "scrape-search-artist"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    enabled: !scrape.busy
                    text: scrape.searchArtist
                    placeholderText: L10n.text["scrape.field.artist"]
                    Accessible.name: placeholderText
                    onTextEdited: scrape.searchArtist = text
                    onAccepted: albumField.forceActiveFocus()
                }

                TextField {
                    id: albumField
                    objectName: "scrape-search-album"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    enabled: !scrape.busy
                    text: scrape.searchAlbum
                    placeholderText: L10n.text["scrape.field.album"]
                    Accessible.name: placeholderText
                    onTextEdited: scrape.searchAlbum = text
                    onAccepted: scrape.searchWithEditedDetails()
                }
            }

        }
    }

    component QuerySummary: ColumnLayout {
        spacing: 6

        Caption {
            objectName: "scrape-query-saved"
            visible: scrape.activeQueryChips.length === 0
            text: L10n.text["scrape.savedMetadataSearch"]
        }

        Caption {
            visible: scrape.activeQueryChips.length > 0
            text: L10n.text["scrape.activeSearch"]
        }

        Flow {
            Layout.fillWidth: true
            visible: scrape.activeQueryChips.length > 0
            spacing: 6
            Repeater {
                model: scrape.activeQueryChips
                delegate: Chip {
                    required property int index
                    required property string modelData
                    objectName: "scrape-query-chip-" + index
                    text: modelData
                }
            }
        }
    }

    component CandidateListSection: ColumnLayout {
        spacing: 8

        AppBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: scrape.searchPhase === "busy"
            running: visible
            implicitWidth: 32
            implicitHeight: 32
            Accessible.name: L10n.text["common.loading"]
        }

        Caption {
            visible: scrape.searchPhase === "error"
            text: L10n.text["scrape.loadFailed"]
        }

        Caption {
            visible: scrape.searchPhase === "empty"
            text: L10n.text["scrape.noCandidates"]
        }

        Heading {
            visible: scrape.searchPhase === "ready"
            text: L10n.text["scrape.candidates"]
        }

        Caption {
            objectName: "scrape-candidate-count"
            visible: scrape.searchPhase === "ready"
            text: scrape.candidateCountText
        }

        Repeater {
            model: scrape.searchPhase === "ready" ? scrape.candidates : null

            // A row read as a radio choice (a row of its own kind reads as a
            // list item whatever role it is given): a screen reader hears
            // which candidate is picked.
            delegate: RadioDelegate {
                id: candidate
                required property int index
                required property string title
                required property string subtitle
                required property string confidenceText
                required property bool selected

                objectName: "scrape-candidate-" + index
                Layout.fillWidth: true
                // A row takes no focus by default: each candidate is a Tab stop.
                focusPolicy: Qt.StrongFocus
                // The model says which one is picked.
                autoExclusive: false
                checked: candidate.selected
                padding: 10
                indicator: null
                Accessible.name: title + ", " + confidenceText
                onClicked: {
                    // A press toggles it: the model says which one is picked.
                    candidate.checked = Qt.binding(() => candidate.selected)
                    scrape.selectCandidate(index)
                }

                background: Rectangle {
                    radius: 14
                    color: candidate.selected ? Theme.primaryContainer
                                              : candidate.hovered || candidate.visualFocus ? Theme.surfaceContainerHighest
                                                                                           : "transparent"
                }

                contentItem: RowLayout {
                    spacing: 10

                    AppIcon {
                        name: candidate.selected ? "radio_button_checked" : "radio_button_unchecked"
                        size: 20
                        color: Theme.primary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            objectName: "scrape-candidate-title"
                            Layout.fillWidth: true
                            text: candidate.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.weight: Font.DemiBold
                            Accessible.ignored: true
                        }

                        Label {
                            Layout.fillWidth: true
                            text: candidate.subtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.ignored: true
                        }
                    }

                    Label {
                        text: candidate.confidenceText
                        // On the picked row's container colour, its own text colour reads.
                        color: candidate.selected ? Theme.textOnPrimaryContainer : Theme.primary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }
                }

                // On the row's own edge: the list cuts off its sides.
                FocusFrame {
                    anchors.margins: 0
                    radius: 14
                    visible: candidate.visualFocus
                }
            }
        }
    }

    component ScrapeErrorState: ColumnLayout {
        spacing: 8

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "cloud-off"
            size: 48
            color: Theme.error
        }

        Heading {
            horizontalAlignment: Text.AlignHCenter
            text: L10n.text["scrape.loadFailed"]
        }

        Label {
            objectName: "scrape-error-message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: scrape.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            Accessible.name: text
        }

        Button {
            objectName: "scrape-error-retry"
            Layout.alignment: Qt.AlignHCenter
            font.capitalization: Font.MixedCase
            text: L10n.text["common.retry"]
            icon.source: Theme.icon("refresh")
            Accessible.name: text
            onClicked: scrape.searchAgain()
        }
    }

    component AppliedPanel: Rectangle {
        objectName: "scrape-applied"
        visible: scrape.hasApplied
        implicitHeight: appliedRow.implicitHeight + 24
        radius: 14
        color: Theme.secondaryContainer
        // Read out as it shows: it alone tells that the apply went through.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: scrape.appliedText

        RowLayout {
            id: appliedRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10

            AppIcon {
                name: "check"
                size: 20
                color: Theme.textOnSecondaryContainer
            }

            Label {
                objectName: "scrape-applied-text"
                Layout.fillWidth: true
                text: scrape.appliedText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textOnSecondaryContainer
                Accessible.ignored: true
            }
        }
    }

    // The chosen candidate against the track: provider, confidence, source,
    // one row per field with a tick, and the apply.
    component CandidateDetail: ColumnLayout {
        id: detailView
        readonly property ScrapeCandidateDetailModel detail: scrape.detail
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "scrape-detail-title"
                    Layout.fillWidth: true
                    text: detailView.detail.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.Bold
                    Accessible.name: text
                }

                Label {
                    Layout.fillWidth: true
                    text: detailView.detail.providerText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textSecondary
                    Accessible.name: text
                }
            }

            ColumnLayout {
                spacing: 4

                Label {
                    objectName: "scrape-detail-confidence"
                    Layout.alignment: Qt.AlignRight
                    text: detailView.detail.confidenceText
                    color: Theme.primary
                    font.weight: Font.DemiBold
                    Accessible.name: text
                }

                ProgressBar {
                    Layout.preferredWidth: 120
                    from: 0
                    to: 1
                    value: detailView.detail.confidence
                    Accessible.name: detailView.detail.confidenceText
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: detailView.detail.sourceUrl.length > 0
            spacing: 2

            Caption {
                text: L10n.text["scrape.sourceLink"]
            }

            TextEdit {
                objectName: "scrape-detail-source"
                Layout.fillWidth: true
                text: detailView.detail.sourceUrl
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.primary
                selectionColor: Theme.primary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: detailView.detail.hasDifferences
            spacing: 8

            Label {
                objectName: "scrape-selected-count"
                Layout.fillWidth: true
                text: detailView.detail.selectedCountText
                color: Theme.textSecondary
                Accessible.name: text
            }

            TextButton {
                objectName: "scrape-toggle-all"
                enabled: !detailView.detail.applying
                text: detailView.detail.allSelected ? L10n.text["scrape.clearSelection"] : L10n.text["scrape.selectAll"]
                onClicked: detailView.detail.toggleAll()
            }
        }

        // In a Column, not the layout: each candidate brings rows of its own
        // (Qt 6.4 layouts can keep a dropped delegate).
        Column {
            Layout.fillWidth: true
            visible: detailView.detail.hasDifferences
            spacing: 10

            Repeater {
                model: detailView.detail.hasDifferences ? detailView.detail.rows : null

                delegate: RowLayout {
                    id: fieldRow
                    required property int index
                    required property string label
                    required property string currentText
                    required property string candidateText
                    required property string changeText
                    required property bool changed
                    required property bool checked

                    objectName: "scrape-field-" + index
                    width: parent ? parent.width : 0
                    spacing: 8

                    // Checkable, or a screen reader hears a push button: a press
                    // toggles it, and the model says whether it is ticked.
                    CheckBox {
                        id: fieldCheck
                        objectName: "scrape-field-check"
                        Layout.alignment: Qt.AlignTop
                        checked: fieldRow.checked
                        enabled: !detailView.detail.applying
                        // The values beside it are texts Tab passes: the box says what would change.
                        Accessible.name: fieldRow.changeText
                        onClicked: {
                            fieldCheck.checked = Qt.binding(() => fieldRow.checked)
                            detailView.detail.toggle(fieldRow.index)
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 4

                        Label {
                            Layout.fillWidth: true
                            text: fieldRow.label
                            color: Theme.text
                            font.weight: Font.DemiBold
                            Accessible.ignored: true
                        }

                        // The present value and the candidate's, side by side with
                        // an arrow between from 420 wide, else one under the other.
                        // Placed by hand: a layout switching its columns, in a row
                        // made anew for each candidate, kept them stacked with the
                        // arrow over the first caption.
                        Item {
                            id: values
                            readonly property bool sideBySide: width >= 420
                            readonly property real half: (width - arrow.width - 16) / 2

                            Layout.fillWidth: true
                            implicitHeight: sideBySide ? Math.max(currentValue.height, candidateValue.height)
                                                       : currentValue.height + 4 + candidateValue.height

                            Column {
                                id: currentValue
                                width: values.sideBySide ? values.half : values.width

                                Caption {
                                    objectName: "scrape-field-current-caption"
                                    width: parent.width
                                    text: L10n.text["scrape.currentValue"]
                                }
                                Label {
                                    objectName: "scrape-field-current"
                                    width: parent.width
                                    text: fieldRow.currentText
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    Accessible.name: text
                                }
                            }

                            AppIcon {
                                id: arrow
                                objectName: "scrape-field-arrow"
                                x: currentValue.width + 8
                                y: Math.max(0, (values.height - height) / 2)
                                visible: values.sideBySide
                                name: "arrow_forward"
                                size: 18
                                color: Theme.textSecondary
                            }

                            Column {
                                id: candidateValue
                                x: values.sideBySide ? values.width - values.half : 0
                                y: values.sideBySide ? 0 : currentValue.height + 4
                                width: values.sideBySide ? values.half : values.width

                                Caption {
                                    objectName: "scrape-field-candidate-caption"
                                    width: parent.width
                                    text: L10n.text["scrape.candidateValue"]
                                }
                                Label {
                                    objectName: "scrape-field-candidate"
                                    width: parent.width
                                    text: fieldRow.candidateText
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    font.weight: fieldRow.changed ? Font.Bold : Font.Normal
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                }
            }
        }

        Caption {
            objectName: "scrape-no-fields"
            visible: !detailView.detail.hasDifferences
            text: L10n.text["scrape.noApplicableFields"]
        }

        FilledButton {
            objectName: "scrape-apply"
            Layout.fillWidth: true
            enabled: detailView.detail.canApply
            busy: detailView.detail.applying
            text: detailView.detail.applying ? L10n.text["scrape.applying"] : L10n.text["scrape.applySelected"]
            icon.source: detailView.detail.applying ? "" : Theme.icon("check")
            onClicked: detailView.detail.apply()
        }
    }

    component DetailHeader: ColumnLayout {
        spacing: 6

        AppliedPanel {
            Layout.fillWidth: true
        }

        Heading {
            text: L10n.text["scrape.candidateDetails"]
        }

        Caption {
            text: L10n.text["scrape.reviewHint"]
        }
    }

    component Placeholder: EmptyState {
        Layout.fillWidth: true
        Layout.fillHeight: true
    }

    // Both layouts stay built, only one shown: what the user chose lives in
    // the view-model, so a change of layout keeps it.
    RowLayout {
        objectName: "scrape-desktop"
        anchors.fill: parent
        anchors.margins: 16
        visible: page.desktop
        spacing: 16

        Card {
            Layout.preferredWidth: 372
            Layout.fillHeight: true

            Flickable {
                anchors.fill: parent
                anchors.margins: 12
                clip: true
                contentWidth: width
                contentHeight: leftColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: leftColumn
                    width: parent.width
                    spacing: 12

                    TrackSummaryCard {
                        Layout.fillWidth: true
                    }
                    SearchForm {
                        Layout.fillWidth: true
                    }
                    QuerySummary {
                        Layout.fillWidth: true
                    }
                    CandidateListSection {
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Card {
            objectName: "scrape-details-pane"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16

                Placeholder {
                    objectName: "scrape-searching"
                    visible: scrape.searchPhase === "busy"
                    icon: Theme.icon("search")
                    title: L10n.text["scrape.searching"]
                    message: L10n.text["scrape.searchingMessage"]
                }

                ScrapeErrorState {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    visible: scrape.searchPhase === "error"
                }

                Placeholder {
                    objectName: "scrape-no-candidates"
                    visible: scrape.searchPhase === "empty"
                    icon: Theme.icon("auto_fix_high")
                    title: L10n.text["scrape.noCandidates"]
                    message: L10n.text["scrape.noCandidatesMessage"]
                }

                Flickable {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // Wider than the pane's content by the reach of a focus
                    // ring, the content where it was.
                    Layout.leftMargin: -6
                    Layout.rightMargin: -6
                    visible: scrape.searchPhase === "ready"
                    clip: true
                    contentWidth: width
                    contentHeight: detailColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    ColumnLayout {
                        id: detailColumn
                        // Room at the sides for the rings of full-width
                        // controls (the apply button's).
                        x: 6
                        width: parent.width - 12
                        spacing: 12

                        DetailHeader {
                            Layout.fillWidth: true
                        }
                        CandidateDetail {
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }

    Flickable {
        id: narrow
        objectName: "scrape-narrow"
        anchors.fill: parent
        visible: !page.desktop
        clip: true
        contentWidth: width
        // Always scrollable, so it can be pulled to search again.
        contentHeight: Math.max(height + 1, narrowColumn.implicitHeight + 32)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}

        onDragEnded: {
            if (verticalOvershoot < -72 && !scrape.busy)
                scrape.searchAgain()
        }

        ColumnLayout {
            id: narrowColumn
            x: 16
            y: 16
            width: narrow.width - 32
            spacing: 12

            TrackSummaryCard {
                Layout.fillWidth: true
            }
            SearchForm {
                Layout.fillWidth: true
            }
            QuerySummary {
                Layout.fillWidth: true
            }

            AppBusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: scrape.searchPhase === "busy"
                running: visible
                Accessible.name: L10n.text["common.loading"]
            }

            ScrapeErrorState {
                Layout.fillWidth: true
                visible: scrape.searchPhase === "error"
            }

            ColumnLayout {
                objectName: "scrape-no-candidates"
                Layout.fillWidth: true
                visible: scrape.searchPhase === "empty"
                spacing: 8

                EmptyState {
                    Layout.fillWidth: true
                    icon: Theme.icon("auto_fix_high")
                    title: L10n.text["scrape.noCandidates"]
                    message: L10n.text["scrape.noCandidatesMessage"]
                }

                Button {
                    Layout.alignment: Qt.AlignHCenter
                    font.capitalization: Font.MixedCase
                    text: L10n.text["scrape.searchAgain"]
                    icon.source: Theme.icon("refresh")
                    Accessible.name: text
                    onClicked: scrape.searchAgain()
                }
            }

            CandidateListSection {
                Layout.fillWidth: true
                visible: scrape.searchPhase === "ready"
            }

            DetailHeader {
                Layout.fillWidth: true
                visible: scrape.searchPhase === "ready" && scrape.detail.hasCandidate
            }

            Card {
                Layout.fillWidth: true
                visible: scrape.searchPhase === "ready" && scrape.detail.hasCandidate
                implicitHeight: narrowDetail.implicitHeight + 32

                CandidateDetail {
                    id: narrowDetail
                    x: 16
                    y: 16
                    width: parent.width - 32
                }
            }
        }
    }

    MessageBar {
    id: messages
    objectName: "scrape-message"
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    }
}
