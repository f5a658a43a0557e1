/*
 * Turns typed text into a charge limit and holds the wording the header shows. Text given to
 * setDraft() passes filterLimitDraft() before it is stored, and commit() later runs the stored
 * draft through parseLimitDraft() and a clamp before calling back. The filter lets in more than
 * the parser accepts, so a draft such as "½" can be typed yet yields no number; that edit closes
 * without sending anything.
 */
#include "app/menubar/charge_header_model.h"

#include <unicode/uchar.h>

#include <QList>
#include <algorithm>
#include <limits>

namespace voltaro::menubar {

int limitLowerBound(bool nativeChargeLimitSupported, bool allowChargeLimitsBelow80) {
    if (nativeChargeLimitSupported) return 80;
    return allowChargeLimitsBelow80 ? 20 : 80;
}

QString filterLimitDraft(const QString& text) {
    QString kept;
    int count = 0;
    // Walks code points, not UTF-16 units, so a digit stored as a surrogate pair counts once and
    // is not split. "1a234" keeps "123".
    for (char32_t c : text.toUcs4()) {
        if (count == kMaxLimitDraftCharacters) break;
        // QChar::isDigit knows decimal digits only; "三" and "½" carry a numeric type too.
        if (u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
        kept += QString::fromUcs4(&c, 1);
        ++count;
    }
    return kept;
}

std::optional<std::int64_t> parseLimitDraft(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    int i = 0;
    bool negative = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == t.size()) return std::nullopt;
    // Accumulate negatively so the most negative value parses without overflow.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < t.size(); ++i) {
        char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        int digit = c - u'0';
        // Division truncates toward zero, so this is the exact bound below which value * 10 -
        // digit would overflow. With value at -922337203685477580, the digit 8 still fits and
        // gives kMin, while 9 is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

namespace charge_header {

QString capsuleText(int limit) {
    return QStringLiteral("限制：%1%").arg(limit);
}

QString capsuleHelp(int lowerBound) {
    return QStringLiteral("点击直接输入目标百分比（%1…100%）").arg(lowerBound);
}

QString dischargeTitle() {
    return QStringLiteral("低电量模式");
}

QString dischargeHelp(bool helperConnected, int limit) {
    if (!helperConnected) return QStringLiteral("低电量模式需要特权辅助工具，当前未连接（点下方“安装”）");
    return QStringLiteral("开启后，电池会放电到充电上限（%1%）并保持；关闭则电量不充不放。").arg(limit);
}

QString topUpTitle() {
    return QStringLiteral("充满");
}

QString topUpHelp(int limit, int restoreLimit) {
    if (limit < 100) return QStringLiteral("将电池充电至100%");
    return QStringLiteral("取消充满，恢复限制 %1%").arg(restoreLimit);
}

QString settingsHelp() {
    return QStringLiteral("打开设置");
}

}  // namespace charge_header

void LimitEditor::open(int storedLimit) {
    m_editing = true;
    m_draft = QString::number(storedLimit);
}

QString LimitEditor::setDraft(const QString& text) {
    m_draft = filterLimitDraft(text);
    return m_draft;
}

void LimitEditor::commit(int lowerBound, const std::function<void(int)>& setChargeLimit) {
    if (!m_editing) return;
    if (auto value = parseLimitDraft(m_draft)) {
        // The clamp works on 64 bits, before the cast to int: with a lower bound of 20, "5" sends
        // 20 and "999" sends 100.
        std::int64_t target = std::min<std::int64_t>(std::max<std::int64_t>(*value, lowerBound), kUpperLimit);
        if (setChargeLimit) setChargeLimit(int(target));
    }
    m_editing = false;
}

}  // namespace voltaro::menubar
