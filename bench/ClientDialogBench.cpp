// The client dialog's tables per search keystroke, each next to the same rows
// filtered through a QSortFilterProxyModel in the same run (offscreen):
//
// BM_DeviceSearchRebuild: 500 devices; one keystroke of a search ("S", "Sa",
//   "San", cycled) rebuilds the device table, as the dialog does.
// BM_DeviceProxyFilter: the same 500 rows in a QStandardItemModel behind a
//   proxy and a table view; the keystroke sets the proxy's filter.
// BM_IncidentSearchRebuild / BM_IncidentProxyFilter: the same for 1,000
//   incidents (searched "r", "re", "rep").
//
// Measured (Release build, offscreen, 8 cores shared with six other
// builds, load average 28 to 31; ranges of two runs, wall time / CPU time):
//   BM_DeviceSearchRebuild     109-139 ms / 24-31 ms   (167 of the 500 rows
//                                 get an encryption button: each keystroke
//                                 deletes and makes those widgets again)
//   BM_DeviceProxyFilter       3.0-3.1 ms / 0.7-0.9 ms
//   BM_IncidentSearchRebuild   447-634 ms / 116-158 ms (1,000 rows, each with
//                                 its state label as a cell widget)
//   BM_IncidentProxyFilter     6.5-7.2 ms / 1.7-2.1 ms
// The rebuild costs 30 to 70 times the proxy's filtering, nearly all of it in
// the cell widgets (made, polished under the dialog's style sheet, deleted).
// Making the rows in one go and loading each icon once halved the device
// figure (it was 197 ms / 49 ms). At the sizes of a desktop's lists (tens of
// devices, tens of incidents) a keystroke stays a few milliseconds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <memory>

#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PolicyIncidentDialog.h"

namespace {

using kvx::notifier::OfflineAuthorizationDialog;

const int kDevices = 500;
const int kIncidents = 1000;
const QString kDeviceKeys[] = {QStringLiteral("S"), QStringLiteral("Sa"), QStringLiteral("San")};
const QString kIncidentKeys[] = {QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("rep")};

QString deviceReply() {
    QString reply;
    for (int i = 0; i < kDevices; ++i) {
        QStringList f;
        for (int k = 0; k < 23; ++k) f << QString();
        f[9] = QString::number(1000 + i);
        f[10] = QString::number(20000 + i);
        f[11] = QStringLiteral("SN%1").arg(i);
        f[12] = i % 2 ? QStringLiteral("SanDisk") : QStringLiteral("Kingston");
        f[13] = QStringLiteral("Model %1").arg(i);
        f[14] = QString::number(i % 3 ? 0 : 600);
        f[16] = QStringLiteral("1");
        f[17] = QStringLiteral("1");
        f[21] = QStringLiteral("CODE%1").arg(i);
        reply += f.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return reply;
}

QString incidentReply() {
    QString reply;
    for (int i = 0; i < kIncidents; ++i)
        reply +=
            QStringLiteral("/home/u/docs/%2-%1.docx\tssn\t%3\t2026-12-13 09:%4:00\tgedit\tText Editor\th%2\tPII\tx\n")
                .arg(i % 2 ? QStringLiteral("report") : QStringLiteral("notes"))
                .arg(i)
                .arg(i % 4)
                .arg(i % 60, 2, 10, QLatin1Char('0'));
    return reply;
}

struct Dialog {
    Dialog() {
        dialog.Process_GET_LISTALL(deviceReply(), QStringLiteral("GET_LISTALL"));
        dialog.Process_GET_POLICY_INCIDENTS(incidentReply(), QStringLiteral("GET_POLICYINCIDENTS"));
    }
    kvx::notifier::PolicyIncidentDialog popUp;
    OfflineAuthorizationDialog dialog{&popUp};
};

// The table's texts in a plain model behind a proxy and a view.
struct Proxy {
    explicit Proxy(QTableWidget* table) : model(table->rowCount(), table->columnCount()) {
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                if (QTableWidgetItem* item = table->item(row, column))
                    model.setItem(row, column, new QStandardItem(item->text()));
        proxy.setSourceModel(&model);
        proxy.setFilterKeyColumn(-1);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&proxy);
    }
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    QTableView view;
};

Dialog& shared() {
    static Dialog dialog;
    return dialog;
}

void BM_DeviceSearchRebuild(benchmark::State& state) {
    OfflineAuthorizationDialog& dialog = shared().dialog;
    size_t key = 0;
    for (auto _ : state) {
        dialog.FillDeviceTable(kDeviceKeys[key++ % 3]);
        benchmark::DoNotOptimize(dialog.deviceControlTableWidget->rowCount());
    }
    dialog.FillDeviceTable(QString());
}
BENCHMARK(BM_DeviceSearchRebuild)->Unit(benchmark::kMillisecond);

void BM_DeviceProxyFilter(benchmark::State& state) {
    Proxy proxy(shared().dialog.deviceControlTableWidget);
    size_t key = 0;
    for (auto _ : state) {
        proxy.proxy.setFilterFixedString(kDeviceKeys[key++ % 3]);
        benchmark::DoNotOptimize(proxy.proxy.rowCount());
    }
}
BENCHMARK(BM_DeviceProxyFilter)->Unit(benchmark::kMillisecond);

void BM_IncidentSearchRebuild(benchmark::State& state) {
    OfflineAuthorizationDialog& dialog = shared().dialog;
    size_t key = 0;
    for (auto _ : state) {
        dialog.FillPolicyIncidentTable(kIncidentKeys[key++ % 3]);
        benchmark::DoNotOptimize(dialog.policyIncidentTableWidget->rowCount());
    }
    dialog.FillPolicyIncidentTable(QString());
}
BENCHMARK(BM_IncidentSearchRebuild)->Unit(benchmark::kMillisecond);

void BM_IncidentProxyFilter(benchmark::State& state) {
    Proxy proxy(shared().dialog.policyIncidentTableWidget);
    size_t key = 0;
    for (auto _ : state) {
        proxy.proxy.setFilterFixedString(kIncidentKeys[key++ % 3]);
        benchmark::DoNotOptimize(proxy.proxy.rowCount());
    }
}
BENCHMARK(BM_IncidentProxyFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
