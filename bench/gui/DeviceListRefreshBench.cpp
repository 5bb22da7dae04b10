// The window's 3-second refresh of the device list at 100, 1,000 and 10,000
// devices: the model's pass over the table (nothing changed, and 1% of the
// devices newly classified), the same with the list view repainting what it
// shows, the first fill, and a sort by address. Runs on Qt's offscreen
// platform; the table is made up in memory, nothing leaves the process.
// The machine is shared: each figure is the best of several rounds, the
// median beside it.
#include <stdlib.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gui/DeviceListModel.h"
#include "gui/SyntheticDevices.h"

namespace {

constexpr int Rounds = 15;
constexpr size_t Sizes[] = {100, 1000, 10000};

struct TFigures {
  double Best = 0;
  double Median = 0;
};

TFigures Measure(const std::function<void()> &prepare, const std::function<void()> &work) {
  std::vector<double> times;
  for (int round = 0; round < Rounds; ++round) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

TDeviceListModel::TSource SourceOf(TSyntheticDevices &devices) {
  TDeviceListModel::TSource source;
  source.Count = [&devices] { return devices.Table().GetDeviceCount(); };
  source.Device = [&devices](size_t index) { return devices.Table().GetDevice(index); };
  source.Detail = [](const TNetworkDevice &device) { return GetDeviceDetail(device); };
  return source;
}

// Gives 1% of the devices a new best classification, spread over the table.
void ReclassifySome(TSyntheticDevices &devices, size_t count, int round) {
  for (size_t index = static_cast<size_t>(round) % 100; index < count; index += 100)
    devices.Reclassify(index, "Vendor" + std::to_string(round), "Model", round % 2 ? "camera" : "printer", 50 + round);
}

void Print(const char *what, size_t count, const TFigures &figures) {
  printf("  %-44s %6zu devices: best %8.3f ms, median %8.3f ms\n", what, count, figures.Best, figures.Median);
}

void RunSize(size_t count) {
  TSyntheticDevices devices(count);
  std::unique_ptr<TDeviceListModel> model;
  const TFigures fill =
      Measure([&] { model = std::make_unique<TDeviceListModel>(SourceOf(devices)); }, [&] { model->Refresh(); });
  Print("first fill (every row appended)", count, fill);

  const TFigures unchanged = Measure([] {}, [&] { model->Refresh(); });
  Print("refresh, nothing changed", count, unchanged);

  int round = 0;
  const TFigures onePercent = Measure([&] { ReclassifySome(devices, count, ++round); }, [&] { model->Refresh(); });
  Print("refresh, 1% newly classified", count, onePercent);

  // The list as the window shows it, repainted at once after the refresh.
  QTableView view;
  view.resize(870, 450);
  view.setModel(model.get());
  view.show();
  QApplication::processEvents();
  const TFigures painted = Measure([&] { ReclassifySome(devices, count, ++round); },
                                   [&] {
                                     model->Refresh();
                                     view.viewport()->repaint();
                                   });
  Print("refresh + repaint of the view, 1% changed", count, painted);

  bool ascending = false;
  const TFigures sorted =
      Measure([&] { ascending = !ascending; },
              [&] {
                model->sort(TDeviceListModel::IPColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
                view.viewport()->repaint();
              });
  Print("sort by address + repaint", count, sorted);
}

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  printf("Device list refresh (%d rounds per figure)\n", Rounds);
  for (size_t count : Sizes)
    RunSize(count);
  return 0;
}
