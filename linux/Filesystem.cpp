#include "linux/Filesystem.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>

namespace {

QString decodeByteString(const QByteArray& bytes) {
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

}  // namespace

QStringList Filesystem::decodeMountPoints(const QVariant& value, bool keepEmpty) {
    QList<QByteArray> arrays;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg >> arrays;
    } else {
        arrays = value.value<QList<QByteArray>>();
    }
    QStringList texts;
    for (const QByteArray& bytes : arrays) {
        if (bytes.isNull() && !keepEmpty) continue;
        const QString text = decodeByteString(bytes);
        if (text.isEmpty() && !keepEmpty) continue;
        texts.append(text);
    }
    return texts;
}

void Filesystem::OnPropertiesChanged(QString interface, QVariantMap changedProperties,
                                     QStringList invalidatedProperties) {
    if (dropped_.load()) return;
    if (interface != QLatin1String("org.freedesktop.UDisks2.Filesystem")) return;
    const auto it = changedProperties.constFind(QStringLiteral("MountPoints"));
    if (it == changedProperties.constEnd()) return;
    const QStringList mountPoints = decodeMountPoints(it.value(), false);
    if (!mountPoints.isEmpty()) {
        emit Mounted(path_, mountPoints);
    } else {
        emit Unmounted(path_);
    }
}
