import QtQuick
import Velorune

// The one row delegate of the lists of tracks (the tracks page, a playlist,
// an album or artist): it takes the roles of a track list model into the
// card's own properties, so every list shows the same texts and accessible
// name. The owner adds its trailing controls and actions.
TrackListCard {
    // The card's own properties take the roles of the same names (declaring
    // them again would hide the card's: rows with no texts).
    required property int index
    required trackId
    required title
    required artist
    required artistLine
    required detailLine
    required placeholderText
    required placeholderInitial
    required placeholderTone
    required property string album
    required property string rawArtist
    required property bool hasArtist

    objectName: "track_row_" + trackId
    showAlbum: true
    // A pooled row keeps its last track: out of sight and out of the
    // screen reader's tree until it is given a new one.
    ListView.onPooled: { artworkActive = false; visible = false }
    ListView.onReused: { artworkActive = true; visible = true }
}
