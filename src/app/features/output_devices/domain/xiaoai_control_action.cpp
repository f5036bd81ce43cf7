/*
 * Maps each control action to two fixed texts, one for the bridge's protocol and one for the
 * interface; neither function keeps state.
 */
#include "features/output_devices/domain/xiaoai_control_action.h"

namespace velorune {

QString xiaoAiActionWord(XiaoAiControlAction action)
{
    switch (action) {
    case XiaoAiControlAction::play:
        return QStringLiteral("play");
    case XiaoAiControlAction::pause:
        return QStringLiteral("pause");
    case XiaoAiControlAction::stop:
        return QStringLiteral("stop");
    case XiaoAiControlAction::next:
        return QStringLiteral("next");
    case XiaoAiControlAction::previous:
        return QStringLiteral("previous");
    case XiaoAiControlAction::shuffle:
        break;
    }
    // Shuffle leaves the switch to return here, which also gives the function an end without a
    // default case. An enumerator added without its own case would come out as "shuffle" too.
    return QStringLiteral("shuffle");
}

QString xiaoAiActionLabel(XiaoAiControlAction action)
{
    switch (action) {
    case XiaoAiControlAction::play:
        return QStringLiteral("播放");
    case XiaoAiControlAction::pause:
        return QStringLiteral("暂停");
    case XiaoAiControlAction::stop:
        return QStringLiteral("停止");
    case XiaoAiControlAction::next:
        return QStringLiteral("下一曲");
    case XiaoAiControlAction::previous:
        return QStringLiteral("上一曲");
    case XiaoAiControlAction::shuffle:
        break;
    }
    // Same shape as xiaoAiActionWord(), so a new action needs a case in both.
    return QStringLiteral("随机播放");
}

} // namespace velorune
