/*
 * Counts back requests and signals them, along with changes in whether one can be handled.
 */
#include "core/routing/folders_back_channel.h"

namespace velorune {

FoldersBackChannel& FoldersBackChannel::instance()
{
    static FoldersBackChannel* channel = new FoldersBackChannel();
    return *channel;
}

void FoldersBackChannel::requestBack()
{
    // Counted before the signal, so slots read the new number.
    ++m_requests;
    Q_EMIT requestsChanged();
}

void FoldersBackChannel::setCanHandleBack(bool can)
{
    if (can == m_canHandleBack)
        return;
    m_canHandleBack = can;
    Q_EMIT canHandleBackChanged();
}

} // namespace velorune
