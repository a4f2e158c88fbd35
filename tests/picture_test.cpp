// SPDX-License-Identifier: GPL-3.0-or-later
// The window's pictures at the screen's ratio: the picture itself at 1, its
// twice-as-fine variant at 2, the variant scaled to the screen's pixels
// between; and which variant files are taken.

#include "app/AssetLoader.h"
#include "support/TestWorkdir.h"
#include "ui/Picture.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

QPixmap filled(QSize size, const QColor &colour) {
  QPixmap pixmap(size);
  pixmap.fill(colour);
  return pixmap;
}

struct RatioRow {
  const char *name;
  qreal ratio;
  QSize pixels;      // of what is drawn
  const char *drawn; // "base", "fine" or "scaled"
};

const RatioRow ratio_rows[] = {
    {"Half", 0.5, {72, 34}, "base"},
    {"One", 1, {72, 34}, "base"},
    {"OneAndAQuarter", 1.25, {90, 43}, "scaled"},
    {"OneAndAHalf", 1.5, {108, 51}, "scaled"},
    {"Two", 2, {144, 68}, "fine"},
    {"Three", 3, {216, 102}, "scaled"},
};

class PictureRatio : public ::testing::TestWithParam<RatioRow> {};

TEST_P(PictureRatio, DrawsTheVariantThatFitsTheScreen) {
  const RatioRow &row = GetParam();
  const QPixmap base = filled({72, 34}, Qt::red);
  const QPixmap fine = filled({144, 68}, Qt::blue);
  const Picture picture(base, fine);
  ASSERT_TRUE(picture.has_fine());
  EXPECT_EQ(picture.size(), QSize(72, 34)) << "in the window's units, at every ratio";

  const QPixmap &drawn = picture.for_ratio(row.ratio);
  EXPECT_EQ(drawn.size(), row.pixels);
  const std::string kind = row.drawn;
  if (kind == "base") {
    EXPECT_EQ(drawn.cacheKey(), base.cacheKey()) << "the picture itself, untouched";
    EXPECT_EQ(drawn.devicePixelRatio(), 1.0);
  } else {
    EXPECT_EQ(drawn.devicePixelRatio(), row.ratio) << "covers the picture's size";
    EXPECT_EQ(drawn.toImage().pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::blue))
        << "made from the fine variant";
  }
  // Asked again at the same ratio: the same pixmap, not scaled anew.
  EXPECT_EQ(picture.for_ratio(row.ratio).cacheKey(), drawn.cacheKey());
}

INSTANTIATE_TEST_SUITE_P(Ratios, PictureRatio, ::testing::ValuesIn(ratio_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// A variant that is not exactly twice the picture's size belongs to another
// picture (the user replaced the picture, not its variant): the picture
// itself is drawn at every ratio, as without a variant.
TEST(Picture, VariantOfAnotherSizeIsNotUsed) {
  for (const QSize size : {QSize(143, 68), QSize(144, 70), QSize(72, 34), QSize(216, 102)}) {
    const QPixmap base = filled({72, 34}, Qt::red);
    const Picture picture(base, filled(size, Qt::blue));
    EXPECT_FALSE(picture.has_fine()) << size.width() << "x" << size.height();
    EXPECT_EQ(picture.for_ratio(2).cacheKey(), base.cacheKey());
  }
}

// The loader takes name@2x.png beside name.png when it is there; a variant
// that is there and broken stops start-up like any picture, naming it.
TEST(Picture, LoaderTakesTheVariantBesideThePicture) {
  TestWorkdir workdir;
  const Picture with = AssetLoader::load_picture("record.png");
  EXPECT_TRUE(with.has_fine());
  EXPECT_EQ(with.size(), QSize(72, 34));
  EXPECT_EQ(with.for_ratio(2).size(), QSize(144, 68));

  fs::remove(workdir.path() / "record@2x.png");
  const Picture without = AssetLoader::load_picture("record.png");
  EXPECT_FALSE(without.has_fine());
  EXPECT_EQ(without.for_ratio(2).size(), QSize(72, 34)) << "stretched by Qt, as before";

  std::ofstream(workdir.path() / "stop@2x.png", std::ios::trunc) << "\x89PNG garbage bytes";
  try {
    AssetLoader::load_picture("stop.png");
    FAIL() << "a broken variant was taken for none";
  } catch (const AssetError &error) {
    EXPECT_NE(std::string(error.what()).find("stop@2x.png"), std::string::npos) << error.what();
  }
}

} // namespace
