#include "FGapChart.h"

#include <QAction>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vyn {

TGapChart::TGapChart(QWidget* AParent) : QWidget(AParent) {
  setAccessibleName(QStringLiteral("Gap chart"));
  setAccessibleDescription(Caption());
  auto* logScale = new QAction(QStringLiteral("Logarithmic scale"), this);
  logScale->setCheckable(true);
  logScale->setChecked(FLogScale);
  addAction(logScale);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(logScale, &QAction::toggled, this, [this](bool AOn) { SetLogScale(AOn); });
}

void TGapChart::SetLogScale(bool AOn) {
  FLogScale = AOn;
  update();
}

double TGapChart::Top() const { return std::max({LongestGap(), Silence(), 0.1}); }

double TGapChart::BarFraction(double AGap) const {
  const double top = Top();
  if (!FLogScale) return std::clamp(AGap / top, 0.0, 1.0);
  return std::clamp(std::log10(AGap / ScaleFloor) / std::log10(top / ScaleFloor), 0.0, 1.0);
}

QRect TGapChart::PlotArea() const {
  // Under the caption, over the time axis's labels, inside the frame.
  const int line = fontMetrics().height();
  return rect().adjusted(1, line + 2, -1, -line - 2);
}

int TGapChart::XOf(double AAgo) const {
  const QRect plot = PlotArea();
  const double width = static_cast<double>(plot.width()) / Buckets;
  return plot.left() + static_cast<int>((Buckets - 1 - std::floor(AAgo * BucketsPerSecond)) * width);
}

void TGapChart::Clear() {
  std::fill(FGaps.begin(), FGaps.end(), 0.0F);
  FNewest = -1;
  FNow = 0;
  FLastArrival = -1;
  FLive = false;
  update();
}

void TGapChart::Add(double AArrival, double AGap) {
  const auto bucket = static_cast<int64_t>(AArrival * BucketsPerSecond);
  // Buckets passed over since the newest had no event end in them.
  for (int64_t b = std::max(FNewest + 1, bucket - Buckets + 1); b <= bucket; ++b) FGaps[b % Buckets] = 0;
  FNewest = std::max(FNewest, bucket);
  float& slot = FGaps[bucket % Buckets];
  slot = std::max(slot, static_cast<float>(std::max(AGap, 0.0)));
  FLastArrival = AArrival;
}

void TGapChart::SetNow(double ANow, bool ALive) {
  FNow = ANow;
  FLive = ALive;
  if (const QString caption = Caption(); caption != accessibleDescription()) setAccessibleDescription(caption);
  update();
}

double TGapChart::Silence() const { return FLive && FLastArrival >= 0 ? FNow - FLastArrival : 0; }

QString TGapChart::Caption() const {
  QString caption = QStringLiteral("Gaps over the last %1 s, longest %2 ms").arg(Seconds).arg(LongestGap() * 1000, 0, 'f', 0);
  if (const double silence = Silence(); silence > 0)
    caption += QStringLiteral(", silent for %1 ms").arg(silence * 1000, 0, 'f', 0);
  return caption;
}

double TGapChart::LongestGap() const {
  const auto now = static_cast<int64_t>(FNow * BucketsPerSecond);
  float longest = 0;
  for (int64_t b = std::max<int64_t>(0, now - Buckets + 1); b <= std::min(now, FNewest); ++b)
    longest = std::max(longest, FGaps[b % Buckets]);
  return longest;
}

void TGapChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(area, palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(area);
  const QRect plot = PlotArea();
  const auto now = static_cast<int64_t>(FNow * BucketsPerSecond);
  const int width = std::max(1, plot.width() / Buckets);
  const auto height = [&](double AGap) { return std::max(1, static_cast<int>(BarFraction(AGap) * plot.height())); };
  // The logarithmic scale's decades, faint, named at the left.
  painter.setPen(palette().midlight().color());
  if (FLogScale) {
    for (double decade = ScaleFloor * 10; decade < Top(); decade *= 10) {
      const int y = plot.bottom() - height(decade);
      painter.drawLine(plot.left(), y, plot.right(), y);
      painter.drawText(plot.left() + 2, y - 1, decade < 1 ? QStringLiteral("%1 ms").arg(decade * 1000, 0, 'f', 0)
                                                          : QStringLiteral("%1 s").arg(decade, 0, 'f', 0));
    }
  }
  for (int64_t b = std::max<int64_t>(0, now - Buckets + 1); b <= std::min(now, FNewest); ++b) {
    const double gap = FGaps[b % Buckets];
    if (gap <= 0) continue;
    const int h = height(gap);
    painter.fillRect(XOf(static_cast<double>(now - b) / BucketsPerSecond), plot.bottom() - h + 1, width, h,
                     palette().highlight().color());
  }
  if (const double silence = Silence(); silence > 0) {
    const int h = height(silence);
    painter.fillRect(XOf(0), plot.bottom() - h + 1, width, h, QColor(Qt::red));
  }
  // The time axis: a mark every ten seconds, named under it.
  painter.setPen(palette().text().color());
  for (int ago = 0; ago <= Seconds; ago += 10) {
    const int x = ago == Seconds ? plot.left() : XOf(ago) + width - 1;
    painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 3);
    const QString label = ago == 0 ? QStringLiteral("now") : QStringLiteral("-%1 s").arg(ago);
    const int labelWidth = fontMetrics().horizontalAdvance(label);
    painter.drawText(std::clamp(x - labelWidth / 2, plot.left() + 2, plot.right() - labelWidth - 2),
                     area.bottom() - fontMetrics().descent() - 1, label);
  }
  painter.drawText(area.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop, Caption());
}

}  // namespace vyn
