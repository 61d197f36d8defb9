#include "notifier/Printscreen.h"

#include <QClipboard>
#include <QMimeData>

namespace kvx::notifier {

Printscreen::Printscreen(QClipboard* clipboard) : m_clipboard(clipboard) {}

void Printscreen::StartMonitoring() {
    connect(m_clipboard, &QClipboard::dataChanged, this, &Printscreen::OnDataChanged);
}

void Printscreen::StopMonitoring() {
    disconnect(m_clipboard, &QClipboard::dataChanged, this, &Printscreen::OnDataChanged);
}

void Printscreen::OnDataChanged() {
    const QMimeData* mimeData = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mimeData || !mimeData->hasImage()) return;
    if (mimeData->formats().contains(QStringLiteral("image/x-ico"))) return;
    // Not connected while clearing, so the clearing's own change is not seen.
    StopMonitoring();
    m_clipboard->clear(QClipboard::Clipboard);
    StartMonitoring();
}

}  // namespace kvx::notifier
