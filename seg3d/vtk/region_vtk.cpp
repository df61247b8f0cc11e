#include "seg3d/vtk/region_vtk.h"

#include <vtkImageData.h>
#include <vtkType.h>

#include <cstring>

namespace {

enum class Flip { none, yz, z };

// Every run is one stretch of x values: its start index is computed once and the stretch set
// with memset. Indices are vtkIdType (64-bit), as cols x rows x slices exceeds 32 bits.
template <Flip F, class Volume, class Region>
vtkImageData* region_2_vtkimagedata(const Volume* v, const Region* region) {
  vtkImageData* image = vtkImageData::New();
  image->SetDimensions(v->cols, v->rows, v->slices);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  image->SetOrigin(0.0, 0.0, 0.0);
  image->SetSpacing(1.0, 1.0, 1.0);
  const vtkIdType n = image->GetNumberOfPoints();
  if (n <= 0) return image;
  auto* out = static_cast<unsigned char*>(image->GetScalarPointer());
  std::memset(out, 0, size_t(n));
  if (!region->first) return image;
  const vtkIdType cols = v->cols, rows = v->rows, slices = v->slices;
  for (const auto* g = region->first;; g = g->next) {
    const vtkIdType s = g->slice, r = g->row, cs = g->columnstart, ce = g->columnend;
    // A run outside the volume (a region of another volume) would write outside the image.
    if (s < slices && r < rows && cs <= ce && ce < cols) {
      const vtkIdType y = F == Flip::yz ? rows - 1 - r : r;
      const vtkIdType z = F == Flip::none ? s : slices - 1 - s;
      std::memset(out + cs + cols * (y + rows * z), 255, size_t(ce - cs + 1));
    }
    if (g == region->last) break;
  }
  return image;
}

}  // namespace

// Each orientation for the plain and the stat volume, whose dimensions and run lists are alike.
#define TARNIC_REGION_VTK(name, flip)                                               \
  vtkImageData* name(const linesegmentation3d* v, const region3d* region) {         \
    return region_2_vtkimagedata<flip>(v, region);                                  \
  }                                                                                 \
  vtkImageData* name(const linesegmentation3dstat* v, const region3dstat* region) { \
    return region_2_vtkimagedata<flip>(v, region);                                  \
  }

TARNIC_REGION_VTK(linesegmentation3d_region_2_vtkimagedata, Flip::none)
TARNIC_REGION_VTK(linesegmentation3d_region_2_vtkimagedata_flipyz, Flip::yz)
TARNIC_REGION_VTK(linesegmentation3d_region_2_vtkimagedata_flipz, Flip::z)
