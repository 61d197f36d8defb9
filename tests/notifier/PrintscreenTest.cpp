// The print-screen guard on the run's Xvfb: images put on the clipboard by
// xclip (another X client) or by this process.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include "notifier/Printscreen.h"
#include "notifier/X11TestSupport.h"

using namespace kvx::test;
using kvx::notifier::Printscreen;

namespace {

// The targets the clipboard's owner offers (xclip's TARGETS list).
QByteArray targets() {
    return xclipPaste(QStringLiteral("clipboard"), QStringLiteral("TARGETS"));
}

bool offersPng() {
    return targets().contains("image/png");
}

TEST(PrintscreenTest, ImagesAreClearedWhileOnOnlyTextAndSelectionUntouched) {
    if (!haveX11() || !haveXclip()) GTEST_SKIP() << "no Xvfb or xclip";
    Printscreen guard(QGuiApplication::clipboard());
    ASSERT_TRUE(xclipCopy(pngBytes(), QStringLiteral("primary"), QStringLiteral("image/png")));

    // Off: the image stays.
    ASSERT_TRUE(xclipCopy(pngBytes(), QStringLiteral("clipboard"), QStringLiteral("image/png")));
    QTest::qWait(300);
    EXPECT_TRUE(offersPng()) << targets().toStdString();

    // On (started twice): cleared at once, the selection's image kept.
    guard.StartMonitoring();
    guard.StartMonitoring();
    ASSERT_TRUE(xclipCopy(pngBytes(), QStringLiteral("clipboard"), QStringLiteral("image/png")));
    EXPECT_TRUE(QTest::qWaitFor([] { return !offersPng(); }, 30000)) << targets().toStdString();
    EXPECT_TRUE(xclipPaste(QStringLiteral("primary"), QStringLiteral("TARGETS")).contains("image/png"));
    // Still on after clearing.
    ASSERT_TRUE(xclipCopy(pngBytes(), QStringLiteral("clipboard"), QStringLiteral("image/png")));
    EXPECT_TRUE(QTest::qWaitFor([] { return !offersPng(); }, 30000));

    // Text stays.
    ASSERT_TRUE(xclipCopy("just words"));
    QTest::qWait(300);
    EXPECT_EQ(xclipPaste(), "just words");

    // Content that also offers "image/x-ico" stays.
    auto* icon = new QMimeData;
    icon->setImageData(QImage::fromData(pngBytes()));
    icon->setData(QStringLiteral("image/x-ico"), pngBytes());
    QGuiApplication::clipboard()->setMimeData(icon);
    QTest::qWait(300);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_TRUE(targets().contains("image/x-ico")) << targets().toStdString();

    // Off again: one Stop removes every connection.
    guard.StopMonitoring();
    ASSERT_TRUE(xclipCopy(pngBytes(), QStringLiteral("clipboard"), QStringLiteral("image/png")));
    QTest::qWait(300);
    EXPECT_TRUE(offersPng());
}

}  // namespace
