#pragma once
// The print-screen guard: while on, an image put on the X clipboard is
// cleared at once (the selection is left alone), so a screen capture cannot
// be pasted. Content that offers "image/x-ico" stays. GUI thread only.

#include <QObject>

class QClipboard;

namespace kvx::notifier {

class Printscreen : public QObject {
    Q_OBJECT
public:
    explicit Printscreen(QClipboard* clipboard);
    ~Printscreen() override = default;

public slots:
    // Each call adds a connection; clearing leaves exactly one.
    void StartMonitoring();
    void StopMonitoring();
    void OnDataChanged();

private:
    QClipboard* m_clipboard;
};

}  // namespace kvx::notifier
