// SPDX-License-Identifier: GPL-3.0-or-later
// Generates the image assets of the Orvanta window.
//
// The assets are drawn in code rather than kept only as binaries so they can
// be regenerated and tweaked reproducibly with nothing beyond Qt, which the
// application already depends on.
//
// Usage: orvanta-assetgen <output-folder>
//
// Each window picture is written twice: name.png at its own size and
// name@2x.png at twice its size for screens of scale 2, drawn by the same code
// at twice the resolution (finer curves and text, not stretched pixels).
//
// Besides the nine window pictures it writes the desktop icon into
// <output-folder>/icons/hicolor/<size>x<size>/apps/orvanta.png, drawn by the
// same function as the entries of logo.ico, so menu and window show one mark.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The window colour: every PNG is filled with it so the images blend into the
// window without relying on alpha.
const QColor kWindow("#262930");
const QColor kChip("#383e49");
const QColor kChipEdge("#4a5261");
const QColor kText("#e7feff");
const QColor kMuted("#8b95a7");

const QColor kCyan("#38bdf8");
const QColor kRed("#ff4d4f");
const QColor kGreen("#34d399");
const QColor kYellow("#facc15");

QFont labelFont(qreal pixelSize) {
  QFont f("Liberation Sans");
  f.setPixelSize(qRound(pixelSize));
  f.setBold(true);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// Owns the image and the painter drawing on it so the painter is always ended
// before the image is saved. The image has `scale` times the pixels of its
// size; everything is drawn in the size's units, so the same drawing code
// makes the picture and its twice-as-fine variant.
class Canvas {
public:
  Canvas(int w, int h, qreal scale, QImage::Format format = QImage::Format_RGB32)
      : image_(qRound(w * scale), qRound(h * scale), format) {
    image_.setDevicePixelRatio(scale);
    image_.fill(format == QImage::Format_RGB32 ? kWindow : QColor(Qt::transparent));
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHint(QPainter::Antialiasing);
    painter_->setRenderHint(QPainter::TextAntialiasing);
  }

  QPainter &painter() { return *painter_; }

  QImage finish() {
    painter_.reset();
    // The file holds pixels only; the ratio is the program's to choose.
    image_.setDevicePixelRatio(1);
    return image_;
  }

private:
  QImage image_;
  std::unique_ptr<QPainter> painter_;
};

void drawChip(QPainter &p, const QRectF &r, qreal radius) {
  p.save();
  p.setPen(QPen(kChipEdge, 1.0));
  p.setBrush(kChip);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.restore();
}

// Draws the label vertically centred in `area`, left aligned at area.left().
void drawLabel(QPainter &p, const QRectF &area, const QString &text, qreal px,
               const QColor &color = kText) {
  p.save();
  p.setFont(labelFont(px));
  p.setPen(color);
  p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
  p.restore();
}

qreal labelWidth(const QString &text, qreal px) {
  return QFontMetricsF(labelFont(px)).horizontalAdvance(text);
}

// A chip with an icon followed by a label; icon and label are centred as a
// group so that the buttons look balanced whatever the text length.
QImage iconButton(qreal scale, int w, int h, const QString &text, qreal px, qreal iconWidth,
                  const std::function<void(QPainter &, const QRectF &)> &icon) {
  Canvas c(w, h, scale);
  QPainter &p = c.painter();
  drawChip(p, QRectF(0, 0, w, h), 6);

  const qreal gap = 7;
  const qreal group = iconWidth + gap + labelWidth(text, px);
  const qreal x0 = qRound((w - group) / 2.0);
  icon(p, QRectF(x0, 0, iconWidth, h));
  drawLabel(p, QRectF(x0 + iconWidth + gap, 0, w, h), text, px);
  return c.finish();
}

// The product mark: a camera lens seen head on, with a small red "recording"
// dot on its rim. Below 40 px the fine inner rings would turn to mush, so a
// simplified variant with thicker strokes is drawn instead.
void drawMark(QPainter &p, QPointF c, qreal r) {
  p.save();
  p.setPen(Qt::NoPen);
  const bool small = r < 20;

  p.setBrush(kCyan);
  p.drawEllipse(c, r, r);
  p.setBrush(QColor("#16191e"));
  const qreal inner = small ? r * 0.68 : r * 0.78;
  p.drawEllipse(c, inner, inner);

  if (!small) {
    p.setPen(QPen(QColor("#2e6b8a"), r * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.58, r * 0.58);
    p.setPen(Qt::NoPen);
  }

  p.setBrush(kCyan);
  const qreal pupil = small ? r * 0.34 : r * 0.30;
  p.drawEllipse(c, pupil, pupil);

  // At 16 px the glint would be a single grey pixel that reads as dirt.
  if (r >= 10) {
    p.setBrush(kText);
    const qreal glint = small ? r * 0.13 : r * 0.10;
    p.drawEllipse(c + QPointF(-r * 0.38, -r * 0.38), glint, glint);
  }

  // The red dot overlaps the rim at the upper right; its window-coloured
  // halo keeps it separate from the cyan ring.
  const QPointF dot = c + QPointF(r * 0.74, -r * 0.74);
  const qreal dotR = small ? r * 0.30 : r * 0.22;
  p.setBrush(kWindow);
  p.drawEllipse(dot, dotR + r * 0.09, dotR + r * 0.09);
  p.setBrush(kRed);
  p.drawEllipse(dot, dotR, dotR);
  p.restore();
}

QImage makeLogo(qreal scale) {
  Canvas c(125, 95, scale);
  QPainter &p = c.painter();
  drawMark(p, QPointF(62.5, 35), 26);

  QFont f = labelFont(21);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  p.setFont(f);
  p.setPen(kText);
  p.drawText(QRectF(0, 66, 125, 26), Qt::AlignHCenter | Qt::AlignVCenter, "Orvanta");
  return c.finish();
}

QImage makeRecord(qreal scale) {
  return iconButton(scale, 72, 34, "REC", 13, 14, [](QPainter &p, const QRectF &a) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(a.center().x(), a.center().y()), 6.5, 6.5);
  });
}

QImage makeStop(qreal scale) {
  return iconButton(scale, 72, 34, "STOP", 13, 12, [](QPainter &p, const QRectF &a) {
    p.setPen(Qt::NoPen);
    p.setBrush(kText);
    const QRectF sq(a.left(), a.center().y() - 6, 12, 12);
    p.drawRoundedRect(sq, 2, 2);
  });
}

// Motion icon: a dot emitting two arcs, like a sensor picking something up.
void drawMotionIcon(QPainter &p, const QRectF &a, const QColor &color) {
  p.save();
  const QPointF c(a.left() + 4, a.center().y());
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(c, 2.8, 2.8);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  for (qreal rr : {6.5, 10.5})
    p.drawArc(QRectF(c.x() - rr, c.y() - rr, 2 * rr, 2 * rr), -45 * 16, 90 * 16);
  p.restore();
}

// Shown while motion detection is on: the chip lit in the active colour, the
// sensor sending its arcs, and what the program is doing now before what a
// press does, so that at a glance it reads as on.
QImage makeWatching(qreal scale) {
  Canvas c(150, 30, scale);
  QPainter &p = c.painter();
  p.save();
  p.setPen(QPen(QColor("#23a97a"), 1.0));
  p.setBrush(kGreen);
  p.drawRoundedRect(QRectF(0, 0, 150, 30).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.restore();

  const QColor ink("#0f2a20");
  const QString text = QStringLiteral("Watching \u2014 turn off");
  const qreal px = 12;
  const qreal iconW = 16, gap = 6;
  const qreal group = iconW + gap + labelWidth(text, px);
  const qreal x0 = qRound((150 - group) / 2.0);
  drawMotionIcon(p, QRectF(x0, 0, iconW, 30), ink);
  drawLabel(p, QRectF(x0 + iconW + gap, 0, 150, 30), text, px, ink);
  return c.finish();
}

// Shown while motion detection is off: a dark chip like the other buttons,
// its green bar and sensor offering to switch it on.
QImage makeMotionOff(qreal scale) {
  Canvas c(150, 30, scale);
  QPainter &p = c.painter();
  drawChip(p, QRectF(0, 0, 150, 30), 6);
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawRoundedRect(QRectF(4, 7, 3, 16), 1.5, 1.5);

  const QString text = QStringLiteral("Motion: turn on");
  const qreal px = 12;
  const qreal iconW = 16, gap = 7;
  const qreal group = iconW + gap + labelWidth(text, px);
  const qreal x0 = qRound(8 + (150 - 8 - group) / 2.0);
  drawMotionIcon(p, QRectF(x0, 0, iconW, 30), kGreen);
  drawLabel(p, QRectF(x0 + iconW + gap, 0, 150, 30), text, px);
  return c.finish();
}

QImage makeAddCam(qreal scale) {
  return iconButton(scale, 130, 30, "Add camera", 12, 19, [](QPainter &p, const QRectF &a) {
    p.save();
    const qreal cy = a.center().y();
    p.setPen(Qt::NoPen);
    p.setBrush(kCyan);
    // Camera body with a small viewfinder bump on top.
    p.drawRoundedRect(QRectF(a.left(), cy - 5, 15, 11), 2, 2);
    p.drawRect(QRectF(a.left() + 3, cy - 7, 5, 3));
    p.setBrush(kChip);
    p.drawEllipse(QPointF(a.left() + 7.5, cy + 0.5), 3.3, 3.3);
    p.setBrush(kCyan);
    p.drawEllipse(QPointF(a.left() + 7.5, cy + 0.5), 1.5, 1.5);
    // Plus badge at the lower right, ringed with the chip colour.
    const QPointF b(a.left() + 15, cy + 5.5);
    p.setBrush(kChip);
    p.drawEllipse(b, 5.2, 5.2);
    p.setBrush(kText);
    p.drawEllipse(b, 4.2, 4.2);
    p.setPen(QPen(kChip, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(b.x() - 2.4, b.y()), QPointF(b.x() + 2.4, b.y()));
    p.drawLine(QPointF(b.x(), b.y() - 2.4), QPointF(b.x(), b.y() + 2.4));
    p.restore();
  });
}

QImage makeOpenRecords(qreal scale) {
  return iconButton(scale, 130, 30, "Open records", 12, 16, [](QPainter &p, const QRectF &a) {
    p.save();
    const qreal x = a.left(), cy = a.center().y();
    p.setPen(Qt::NoPen);
    // Back of the folder with its tab.
    p.setBrush(QColor("#b38f12"));
    QPainterPath back;
    back.moveTo(x, cy - 6);
    back.lineTo(x + 5.5, cy - 6);
    back.lineTo(x + 7.5, cy - 4);
    back.lineTo(x + 16, cy - 4);
    back.lineTo(x + 16, cy + 6);
    back.lineTo(x, cy + 6);
    back.closeSubpath();
    p.drawPath(back);
    // Front flap, slightly skewed so the folder reads as open.
    p.setBrush(kYellow);
    QPainterPath front;
    front.moveTo(x + 1.5, cy - 1.5);
    front.lineTo(x + 16.5, cy - 1.5);
    front.lineTo(x + 15, cy + 6);
    front.lineTo(x, cy + 6);
    front.closeSubpath();
    p.drawPath(front);
    p.restore();
  });
}

// The recording indicator places a 20x20 surface of colour kChip at
// (28,5)-(48,25); the pill is kept well clear of that square on every side so
// the pixels underneath are exactly kChip.
QImage makeIndicator(qreal scale) {
  Canvas c(120, 30, scale);
  QPainter &p = c.painter();
  p.setPen(Qt::NoPen);
  p.setBrush(kChip);
  p.drawRoundedRect(QRectF(2, 1, 116, 28), 14, 14);

  drawLabel(p, QRectF(56, 0, 64, 30), "REC", 12, kMuted);
  return c.finish();
}

QImage iconImage(int size) {
  Canvas c(size, size, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter &p = c.painter();
  // The window-coloured rounded tile keeps the mark visible on light desktops
  // and task bars as well as dark ones.
  p.setPen(Qt::NoPen);
  p.setBrush(kWindow);
  const qreal radius = size * 0.2;
  p.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
  const qreal r = size <= 16 ? size * 0.40 : size * 0.36;
  drawMark(p, QPointF(size / 2.0 - size * 0.02, size / 2.0 + size * 0.02), r);
  return c.finish().convertToFormat(QImage::Format_ARGB32);
}

// Qt's ICO writer stores a single image, so the multi-size container is
// assembled here with PNG-compressed entries (valid since Windows Vista).
bool writeIco(const QString &path, const std::vector<int> &sizes) {
  std::vector<QByteArray> pngs;
  for (int s : sizes) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!iconImage(s).save(&buf, "PNG"))
      return false;
    pngs.push_back(bytes);
  }

  QByteArray out;
  QDataStream ds(&out, QIODevice::WriteOnly);
  ds.setByteOrder(QDataStream::LittleEndian);
  ds << quint16(0) << quint16(1) << quint16(sizes.size());
  quint32 offset = 6 + 16 * quint32(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const quint8 dim = sizes[i] >= 256 ? 0 : quint8(sizes[i]);
    ds << dim << dim << quint8(0) << quint8(0) << quint16(1) << quint16(32)
       << quint32(pngs[i].size()) << offset;
    offset += quint32(pngs[i].size());
  }
  for (const QByteArray &png : pngs)
    ds.writeRawData(png.constData(), int(png.size()));

  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

} // namespace

int main(int argc, char **argv) {
  // Nothing is shown on screen, so the generator must also work headless.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }

  const std::vector<std::pair<QString, std::function<QImage(qreal)>>> pngs = {
      {"Orvantalogo1", makeLogo},       {"record", makeRecord},      {"stop", makeStop},
      {"onmotion", makeMotionOff},      {"offmotion", makeWatching}, {"addcam", makeAddCam},
      {"openrecords", makeOpenRecords}, {"indi", makeIndicator},
  };

  int failures = 0;
  for (const auto &[name, make] : pngs) {
    for (const auto &[scale, suffix] : {std::pair{1, ""}, std::pair{2, "@2x"}}) {
      const QString path = dir.filePath(name + suffix + ".png");
      if (!make(scale).save(path, "PNG")) {
        std::fprintf(stderr, "failed to write %s\n", qPrintable(path));
        ++failures;
      }
    }
  }
  const QString ico = dir.filePath("logo.ico");
  // Each title-bar and task-bar size (16, 32, 48) also at twice its size, for
  // screens of scale 2.
  if (!writeIco(ico, {16, 32, 48, 64, 96, 256})) {
    std::fprintf(stderr, "failed to write %s\n", qPrintable(ico));
    ++failures;
  }
  // The sizes desktops look for in the hicolor theme.
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const QString folder = dir.filePath(QString("icons/hicolor/%1x%1/apps").arg(size));
    const QString path = folder + "/orvanta.png";
    if (!QDir().mkpath(folder) || !iconImage(size).save(path, "PNG")) {
      std::fprintf(stderr, "failed to write %s\n", qPrintable(path));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
