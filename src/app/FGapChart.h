// The events view's chart of the gaps between events.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace vyn {

// The gaps between events over the last Seconds, under a time axis: a bar for each
// tenth of a second as high as the longest gap that ended in it, on a logarithmic scale
// (from a millisecond, so that gaps of milliseconds and of seconds both show) or a linear
// one (the chart's menu), and the silence since the last event drawn as it grows, so a
// stall shows while it lasts; its caption says the longest gap and, apart from it, the
// silence.
class TGapChart : public QWidget {
public:
  static constexpr int Seconds = 60;
  static constexpr int BucketsPerSecond = 10;
  // The foot of the logarithmic scale, in seconds.
  static constexpr double ScaleFloor = 0.001;

  explicit TGapChart(QWidget* AParent = nullptr);
  void Clear();
  void Add(double AArrival, double AGap);
  // The time now, in seconds since the stream was asked for; ALive: still streaming.
  void SetNow(double ANow, bool ALive);
  // The longest gap in the chart's window, in seconds.
  double LongestGap() const;
  // The silence since the last event while the stream is live, in seconds; 0 otherwise.
  double Silence() const;
  // What the chart shows, in words (also its description for a screen reader).
  QString Caption() const;

  bool LogScale() const { return FLogScale; }
  void SetLogScale(bool AOn);
  // The part of the bars' height a gap of AGap seconds takes, 0 to 1.
  double BarFraction(double AGap) const;
  // Where the bars are drawn, and the left edge of the bar of the moment AAgo seconds
  // before now.
  QRect PlotArea() const;
  int XOf(double AAgo) const;

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  static constexpr int Buckets = Seconds * BucketsPerSecond;
  // The top of the scale: the longest gap or silence shown, at least a tenth of a second.
  double Top() const;

  std::vector<float> FGaps = std::vector<float>(Buckets);  // by bucket number modulo Buckets
  int64_t FNewest = -1;     // the newest bucket written
  double FNow = 0;
  double FLastArrival = -1;
  bool FLive = false;
  bool FLogScale = true;
};

}  // namespace vyn
