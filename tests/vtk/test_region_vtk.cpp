// The VTK export of one region: the image's geometry and type, and its values against the region's
// voxels read back through VTK's own point addressing, in all three orientations, for plain and
// stat volumes.
#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkType.h>

#include <random>
#include <vector>

#include "seg3d/label3d.h"
#include "seg3d/vtk/region_vtk.h"
#include "support/oracle3d.h"

namespace {

enum class Orient { plain, flipyz, flipz };

template <class Volume, class Region>
vtkImageData* image_of(Orient o, const Volume* v, const Region* region) {
  switch (o) {
    case Orient::flipyz:
      return linesegmentation3d_region_2_vtkimagedata_flipyz(v, region);
    case Orient::flipz:
      return linesegmentation3d_region_2_vtkimagedata_flipz(v, region);
    default:
      return linesegmentation3d_region_2_vtkimagedata(v, region);
  }
}

// A volume made by hand from a label mask (0 background, 1 the region, 2 other foreground): every
// row holds the maximal stretches of one label as runs; the region's runs are linked in reverse
// scan order, and its last run's `next` points at some other run, which the export must not
// follow.
template <class Volume, class Region>
struct Fixture {
  Volume v{};
  Region region{};
  std::vector<linesegment3darray> rowtable;
  std::vector<linesegment3darray*> slicetable;
  std::vector<std::vector<linesegment3d>> runs;
  int64_t region_voxels = 0;

  Fixture(const std::vector<uint8_t>& mask, int32_t slices, int32_t rows, int32_t cols) {
    v.slices = slices;
    v.rows = rows;
    v.cols = cols;
    runs.resize(size_t(slices) * rows);
    rowtable.resize(runs.size());
    slicetable.resize(size_t(slices));
    linesegment3d* prev = nullptr;  // the region's run found before, linked to the one after
    linesegment3d* other = nullptr;
    for (int32_t s = 0; s < slices; ++s)
      for (int32_t r = 0; r < rows; ++r) {
        const size_t k = size_t(s) * rows + r;
        const uint8_t* m = mask.data() + k * cols;
        for (int32_t c = 0; c < cols;) {
          if (!m[c]) {
            ++c;
            continue;
          }
          int32_t e = c;
          while (e + 1 < cols && m[e + 1] == m[c]) ++e;
          runs[k].push_back({uint16_t(s), uint16_t(r), uint16_t(c), uint16_t(e), nullptr});
          c = e + 1;
        }
      }
    for (size_t k = 0; k < runs.size(); ++k) {
      rowtable[k] = {int32_t(runs[k].size()), runs[k].data()};
      const uint8_t* m = mask.data() + k * cols;
      for (linesegment3d& g : runs[k]) {
        if (m[g.columnstart] != 1) {
          other = &g;
          continue;
        }
        region_voxels += g.columnend - g.columnstart + 1;
        g.next = prev;  // reverse order: each run points at the one found before it
        if (!prev) region.last = &g;
        prev = &g;
      }
    }
    region.first = prev;
    if (region.last) region.last->next = other;
    for (int32_t s = 0; s < slices; ++s) slicetable[size_t(s)] = &rowtable[size_t(s) * rows];
    v.rowtable = rowtable.data();
    v.slicetable = slicetable.data();
  }
  Fixture(const Fixture&) = delete;

  vtkImageData* image(Orient o) const { return image_of(o, &v, &region); }
};
using Plain = Fixture<linesegmentation3d, region3d>;
using Stat = Fixture<linesegmentation3dstat, region3dstat>;

// The image point of voxel (s, r, c) in orientation o.
void point_of(Orient o, int32_t slices, int32_t rows, int32_t s, int32_t r, int* y, int* z) {
  *y = o == Orient::flipyz ? rows - 1 - r : r;
  *z = o == Orient::plain ? s : slices - 1 - s;
}

// The image against the mask: geometry, type, 255 exactly on the region's voxels (label 1), read
// back through vtkImageData's own (x, y, z) addressing.
void expect_image(vtkImageData* im, Orient o, const std::vector<uint8_t>& mask, int32_t slices,
                  int32_t rows, int32_t cols, int64_t region_voxels) {
  int d[3];
  im->GetDimensions(d);
  EXPECT_EQ(d[0], cols);
  EXPECT_EQ(d[1], rows);
  EXPECT_EQ(d[2], slices);
  double origin[3], spacing[3];
  im->GetOrigin(origin);
  im->GetSpacing(spacing);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(origin[i], 0.0);
    EXPECT_EQ(spacing[i], 1.0);
  }
  EXPECT_EQ(im->GetScalarType(), VTK_UNSIGNED_CHAR);
  EXPECT_EQ(im->GetNumberOfScalarComponents(), 1);
  EXPECT_EQ(im->GetNumberOfPoints(), vtkIdType(slices) * rows * cols);
  int64_t wrong = 0, set = 0;
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        int y, z;
        point_of(o, slices, rows, s, r, &y, &z);
        const unsigned char got = *static_cast<unsigned char*>(im->GetScalarPointer(c, y, z));
        const unsigned char want = mask[(size_t(s) * rows + r) * cols + c] == 1 ? 255 : 0;
        wrong += got != want;
      }
  const auto* p = static_cast<const unsigned char*>(im->GetScalarPointer());
  for (vtkIdType i = 0; i < im->GetNumberOfPoints(); ++i) set += p[i] == 255;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(set, region_voxels);
}

std::vector<uint8_t> random_labels(uint32_t seed, size_t n) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> m(n);
  for (auto& x : m) x = uint8_t(gen() % 3);
  return m;
}

constexpr Orient kOrients[] = {Orient::plain, Orient::flipyz, Orient::flipz};

TEST(RegionVtk, RandomRegionsInEveryOrientationPlainAndStat) {
  struct Dims {
    int32_t s, r, c;
  } dims[] = {{3, 4, 5}, {1, 7, 9}, {6, 1, 11}, {4, 5, 1}, {2, 3, 70}};
  uint32_t seed = 1;
  for (const Dims& d : dims) {
    const auto mask = random_labels(seed++, size_t(d.s) * d.r * d.c);
    const Plain plain(mask, d.s, d.r, d.c);
    const Stat stat(mask, d.s, d.r, d.c);
    ASSERT_GT(plain.region_voxels, 0);
    for (Orient o : kOrients) {
      SCOPED_TRACE(testing::Message() << d.s << "x" << d.r << "x" << d.c << " orient " << int(o));
      vtkImageData* a = plain.image(o);
      vtkImageData* b = stat.image(o);
      expect_image(a, o, mask, d.s, d.r, d.c, plain.region_voxels);
      expect_image(b, o, mask, d.s, d.r, d.c, stat.region_voxels);
      EXPECT_EQ(a->GetReferenceCount(), 1);  // the caller's reference, and only it
      a->Delete();
      b->Delete();
    }
  }
}

TEST(RegionVtk, OneVoxelAtEachCorner) {
  const int32_t S = 3, R = 4, C = 5;
  for (int corner = 0; corner < 8; ++corner) {
    const int32_t s = corner & 1 ? S - 1 : 0, r = corner & 2 ? R - 1 : 0,
                  c = corner & 4 ? C - 1 : 0;
    std::vector<uint8_t> mask(size_t(S) * R * C, 0);
    mask[(size_t(s) * R + r) * C + c] = 1;
    const Plain f(mask, S, R, C);
    for (Orient o : kOrients) {
      SCOPED_TRACE(testing::Message() << "corner " << corner << " orient " << int(o));
      vtkImageData* im = f.image(o);
      expect_image(im, o, mask, S, R, C, 1);
      im->Delete();
    }
  }
  // The voxel (0, 0, 0) at its flat index in each orientation.
  std::vector<uint8_t> mask(size_t(S) * R * C, 0);
  mask[0] = 1;
  const Plain f(mask, S, R, C);
  const vtkIdType want[] = {0, vtkIdType(C) * ((R - 1) + R * (S - 1)), vtkIdType(C) * R * (S - 1)};
  for (int i = 0; i < 3; ++i) {
    vtkImageData* im = f.image(kOrients[i]);
    EXPECT_EQ(static_cast<unsigned char*>(im->GetScalarPointer())[want[i]], 255) << i;
    im->Delete();
  }
}

TEST(RegionVtk, AbsorbedRecordGivesAnAllZeroImage) {
  const int32_t S = 2, R = 3, C = 4;
  const auto mask = random_labels(7, size_t(S) * R * C);
  Plain f(mask, S, R, C);
  f.region.first = nullptr;  // what a merge leaves in the absorbed record
  std::vector<uint8_t> none(mask.size(), 0);
  for (Orient o : kOrients) {
    vtkImageData* im = f.image(o);
    expect_image(im, o, none, S, R, C, 0);
    im->Delete();
  }
}

// A region of a larger volume handed over with a smaller one: its runs beyond the image are not
// written (out of the contract, but never a write outside the image).
TEST(RegionVtk, RunsOutsideTheVolumeAreNotWritten) {
  const Plain big(std::vector<uint8_t>(3 * 4 * 5, 1), 3, 4, 5);
  const Plain small(std::vector<uint8_t>(2 * 3 * 4, 0), 2, 3, 4);
  for (Orient o : kOrients) {
    vtkImageData* im = image_of(o, &small.v, &big.region);
    expect_image(im, o, std::vector<uint8_t>(2 * 3 * 4, 0), 2, 3, 4, 0);
    im->Delete();
  }
}

TEST(RegionVtk, OneSliceFlipzIsPlainAndImagesAreIndependent) {
  const int32_t R = 6, C = 7;
  const auto mask = random_labels(9, size_t(R) * C);
  const Plain f(mask, 1, R, C);
  vtkImageData* a = f.image(Orient::plain);
  vtkImageData* b = f.image(Orient::flipz);
  auto* pa = static_cast<unsigned char*>(a->GetScalarPointer());
  auto* pb = static_cast<unsigned char*>(b->GetScalarPointer());
  ASSERT_NE(pa, pb);
  EXPECT_EQ(std::vector<unsigned char>(pa, pa + R * C), std::vector<unsigned char>(pb, pb + R * C));
  pa[0] = uint8_t(pa[0] ^ 1);
  EXPECT_NE(pa[0], pb[0]);
  a->Delete();
  b->Delete();
}

TEST(RegionVtk, EmptyVolume) {
  const Plain f({}, 0, 3, 4);
  for (Orient o : kOrients) {
    vtkImageData* im = f.image(o);
    EXPECT_EQ(im->GetNumberOfPoints(), 0);
    int d[3];
    im->GetDimensions(d);
    EXPECT_EQ(d[2], 0);
    im->Delete();
  }
}

// The regions of labelled volumes: the images of all records together cover the foreground once,
// each live region's image counts its volume, and the plain labeller's absorbed records give
// empty images.
TEST(RegionVtk, RegionsOfLabelledVolumesTileTheForeground) {
  const int32_t S = 4, R = 6, C = 9;
  const auto mask = tt::random_volume(11, S, R, C, 0.45, 1);
  linesegmentation3d plain = tt::make_ls3d(mask.data(), S, R, C);
  linesegmentation3dstat stat = tt::make_ls3dstat(mask.data(), S, R, C);
  linesegmentation3d_cc6(&plain, 100);
  linesegmentation3dstat_cc6(&stat, 100);
  for (Orient o : kOrients) {
    std::vector<int> plain_cover(mask.size()), stat_cover(mask.size());
    int absorbed = 0;
    const auto add = [&](vtkImageData* im, std::vector<int>& cover) {
      const auto* p = static_cast<const unsigned char*>(im->GetScalarPointer());
      int64_t n = 0;
      for (int32_t s = 0; s < S; ++s)
        for (int32_t r = 0; r < R; ++r)
          for (int32_t c = 0; c < C; ++c) {
            int y, z;
            point_of(o, S, R, s, r, &y, &z);
            const unsigned char v = p[c + C * (y + R * z)];
            EXPECT_TRUE(v == 0 || v == 255);
            cover[(size_t(s) * R + r) * C + c] += v == 255;
            n += v == 255;
          }
      im->Delete();
      return n;
    };
    for (int32_t i = 0; i < plain.regions.count; ++i) {
      const region3d& reg = plain.regions.data[i];
      const int64_t n = add(image_of(o, &plain, &reg), plain_cover);
      if (!reg.first) {
        EXPECT_EQ(n, 0);
        ++absorbed;
      }
    }
    for (int32_t i = 0; i < stat.regions.count; ++i) {
      const region3dstat& reg = stat.regions.data[i];
      EXPECT_EQ(add(image_of(o, &stat, &reg), stat_cover), int64_t(reg.volume));
    }
    EXPECT_GT(absorbed, 0);  // the fixture merges regions
    for (size_t k = 0; k < mask.size(); ++k) {
      EXPECT_EQ(plain_cover[k], mask[k] ? 1 : 0) << k;
      EXPECT_EQ(stat_cover[k], mask[k] ? 1 : 0) << k;
    }
  }
  tt::release(&plain);
  tt::release(&stat);
}

}  // namespace
